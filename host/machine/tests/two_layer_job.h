#pragma once
// The print sequencer's tests' fixture: a hand-built two-layer job and the
// exact G-code lines and jetting bytes a fresh print of it sends.
#include <string>

#include "host/machine/tests/sequencer_fixture.h"
#include "host/machine/tests/sequencer_seam.h"

namespace ph {

// Pieces of the jetting stream, as legible() shows them.
inline const std::string kPurge = " <96><FF*22><A0><FF*32>lA";  // 0x20, 22 and 32 x 0xFF, 108 unchanged
inline std::string powderOnly(int start, int time) {
  return plat::format("2,2n%d,%dp108,24n973j", start, time) + kPurge + "6<0A><03><80><18><03><BF>";
}
inline std::string dataAnnouncement(int start, int time) {
  return plat::format("2,2n%d,%dp973j", start, time) + kPurge + "<0A>?<03><80>";  // 16330 zeros
}
inline const std::string kReturn = "<BF>3n108,24n973j";                  // end byte, empty return pass
inline const std::string kAdvance = "<BF>3n108,24n973j<18><03><BF>";     // layer advance: an empty pass

inline const std::string kStartCodes = "M110|M201 X1000 Y1000|M202 X1000 Y1000|G92 Z0|M202 X1000 Y1000|G28 X0 Y0";

struct Sequencer : SequencerFixture {
  // Two layers, each a data stretch and the layer's last (empty) stretch.
  void writeTwoLayerJob() {
    writeDmc(dmcBytes({{'{', "05", "\x81\x07\x20"}, {'}', "00", ""}, {'{', "0A", "\x82\x01\x02\x30"}, {'}', "00", ""}},
                      2));
  }
  // The whole stream of a fresh print of the two-layer job.
  static std::string twoLayerInk() {
    const std::string layerEnd = kReturn + "<BF>8t" + dataAnnouncement(226, 500) + "<BF>" + kAdvance;
    return " 12t 999j17n12n18n" + powderOnly(0, 800) + kReturn + "<BF>" + dataAnnouncement(600, 500) +
           "<81><07> <BF>" + layerEnd + powderOnly(307, 800) + kReturn + "<BF>" + dataAnnouncement(600, 500) +
           "<82><01><02>0<BF>" + layerEnd + "<BF>6000,16n";
  }
  static std::string twoLayerMoves() {
    const std::string layer =
        "G0 X133.00 Y80.00 F8000|G0 X127.58 Y220.00 F8000|G0 X127.58 Y129.80 F8000|G0 X122.16 Y220.00 F8000|"
        "G0 X122.16 Y129.80 F8000|";
    return layer + "G0 X122.16 Y130.00 Z0.25 F8000|G0 X133.00 Y220.00 F8000|" + layer +
           "G0 X122.16 Y130.00 Z0.50 F8000|G0 X133.00 Y220.00 F8000";
  }
  void start() {
    openLinks();
    seq.start();
  }
  // Runs until the print has taken a stretch of data (the first data pass).
  void runToFirstData() {
    for (int t = 0; t < 20000 && seq.run().stretchesRead == 0; t += 10) run(10);
    run(300);
  }
  // A fresh print of the two-layer job, stopped by the pause box at its
  // first stretch end; true when it stands paused.
  bool pauseAtFirstStretchEnd() {
    writeTwoLayerJob();
    start();
    runToFirstData();
    core.controls.at("pause").checked = true;
    return runToEnd(5000) && seq.paused();
  }
};

}  // namespace ph
