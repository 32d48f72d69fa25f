#pragma once
// The "pr dmc" viewer: paints two stretches of the converted job as their
// dots land on the powder, decoded from the .dmc; and the print simulation,
// which steps the viewer through the job on the PrintSim timer and collects
// a cross-section of every layer.
#include <QImage>

#include <memory>
#include <string>

#include "host/core/main_timers.h"
#include "host/jobdata/dmc_reader.h"
#include "host/jobdata/nozzle_tables.h"
#include "platform/clock.h"

namespace ph {

class HostCore;
class Conversion;
struct JobState;

class DmcViewer {
 public:
  DmcViewer(HostCore& core, JobState& job, Conversion& conversion);
  ~DmcViewer();
  DmcViewer(const DmcViewer&) = delete;
  DmcViewer& operator=(const DmcViewer&) = delete;

  // "pr dmc": converts the job first when its .dmc is not current, asks
  // for the stretch number (not while the simulation runs) and shows it.
  void showStretch();
  // "simloop": starts (or, unticked, stops) the print simulation.
  void applySimulationSwitch();
  void stepSimulation();

  // Paints stretches first and first + 1 (a negative first: the last two
  // of the first layer) into `picture`; false when the .dmc could not be
  // read. Shows nothing.
  bool paintStretches(int first);

  // The stretch number asked last (stepped by the simulation).
  int displayStretch = 0;
  QImage picture;
  // The simulation's cross-sections: 4 dots per layer, 128 rows per
  // stretch of the first two of a layer.
  QImage simPicture;
  bool simPhase = false;
  // Where the simulation's picture goes when it ends.
  std::string simPictureName() const;

 private:
  // The last paint found no .dmc to read.
  bool jobUnreadable_ = false;
  bool simloopTicked() const;
  // One decoded column of the reader.
  void paintColumn(int column, bool backward, int backShift, int top, int& minWaterY);
  void endSimulation();

  HostCore& core_;
  JobState& job_;
  Conversion& conversion_;
  NozzleTables nozzles_;
  DmcReader reader_;
  OwnedTimer simulation_;  // PrintSim
};

}  // namespace ph
