/*
 * Runs a print job from the slicer window. writeJob gathers the window's state, the model and the
 * core's settings into one request and hands it to the job writer. Afterwards it stores back the
 * marker row and layer shift the job ended with, so the next job goes on from them. WindowProgress
 * is the writer's view of the window: through it the writer pumps UI events, reads the stop keys
 * the operator set, and puts progress, the current layer and the final status into the state they
 * share.
 */
#include "slicer/app_job.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/format.h"
#include "slicer/command_line.h"
#include "slicer/job_writer.h"
#include "slicer/decimal_text.h"
#include "slicer/slicer_app.h"
#include "slicer/slicer_core.h"

namespace lt {

namespace {

// The window as the job writer sees it.
class WindowProgress : public JobProgress {
 public:
  explicit WindowProgress(SlicerApp& app) : app_(app), st_(app.state()) {}
  void processEvents() override { app_.ui().processEvents(); }
  // A stop is asked by the abort flag or by the key H in either case, but an abort only by the
  // flag. So clearStop, which resets only the key, leaves an abort in place.
  bool stopRequested() const override { return st_.abortFlag || st_.stopKey == 'H' || st_.stopKey == 'h'; }
  bool abortRequested() const override { return st_.abortFlag; }
  void clearStop() override { st_.stopKey = 0; }
  void showProgress(int percent) override { app_.showProgress(percent); }
  void started() override {
    st_.previewButtonVisible = false;
    app_.refresh();
  }
  void layerWritten(float z) override {
    st_.zStartText = plat::format("%.2f", double(z));
    app_.refresh();
  }
  void finished(const std::string& status) override {
    st_.statusText = status;
    app_.refresh();
  }
  void tell(const std::string& text) override { app_.tellOperator(text); }
  void note(const std::string& text) override { app_.ui().logLine(text); }

 private:
  SlicerApp& app_;
  SlicerState& st_;
};

}  // namespace

// A set layerMm wins, then the number in the thickness text, and 0.25 mm when neither gives one.
double layerThickness(const SlicerState& s) {
  if (s.layerMm) return *s.layerMm;
  if (auto v = decimalText(s.layerThicknessText)) return *v;
  return 0.25;
}

JobOutcome writeJob(SlicerApp& app, SlicerCore& core) {
  SlicerState& st = app.state();
  JobRequest r;
  r.model = &app.model();
  r.modelName = st.modelName;
  r.toFile = st.toFile;
  r.printerPort = st.printerPort;
  if (r.toFile) {
    r.outputName = jobOutputName(st.modelName, st.outputName);
    if (!st.batchJob) {
      r.outputName = app.ui().chooseJobFile(r.outputName);
      // An empty answer from the chooser falls back to model.p3d in the work folder.
      if (r.outputName.empty()) r.outputName = st.workFolder + "/model.p3d";
    }
  }
  r.inputs = app.inputFiles();
  r.jobLogFolder = st.workFolder;
  r.values = st.values;
  r.cube = core.colourCube();
  r.thickness = layerThickness(st);
  r.zStart = st.zStartText;
  r.zEnd = st.zEndText;
  r.boxY = st.boxY;
  r.setupBlock1 = st.setupBlock1;
  r.setupBlock2 = st.setupBlock2;
  r.powderStart = st.powderStart;
  r.overlap = st.overlap;
  r.markerRow = st.markerRow;
  r.markerBytesZero = st.markerReset;
  r.layerShift = core.layerShift;
  r.bmpMode = st.bmpMode;
  r.bmpLayerMode = st.bmpLayerMode;
  r.paramCrc = st.paramCrc;
  r.workers = core.workers();
  if (!st.bmpMode) applyDefaultColour(app);
  r.slicing = sliceSettingsOf(app);
  r.bitmapLayer = [&app, &core](float z, SpanStore& out) { return core.sliceBitmapLayer(app, z, out); };

  WindowProgress progress(app);
  const JobResult res = writeJob(r, progress, app.clock());
  st.markerRow = res.markerRow;
  core.layerShift = res.layerShift;
  // Only a finished job in a run that is not interactive closes the window.
  if (res.outcome == JobOutcome::Finished && !st.interactive) app.ui().closeWindow();
  return res.outcome;
}

}  // namespace lt
