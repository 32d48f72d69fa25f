/*
 * Paints stretches of the job's .dmc into a picture 1600 dots wide and drives the print
 * simulation. showStretch makes sure the .dmc is current, asks for a stretch number unless the
 * simulation runs, and calls paintStretches. paintStretches walks the record chain with a
 * DmcReader from the first record and hands each decoded column of the two shown stretches to
 * paintColumn. The PrintSim timer calls stepSimulation, which advances displayStretch by 2 on
 * every second tick, while paintStretches copies a strip of each layer's first two stretches into
 * simPicture. endSimulation logs each layer's height from that picture and saves it.
 */
#include "host/jobdata/dmc_viewer.h"

#include <optional>

#include <QBuffer>

#include <algorithm>
#include <cstring>

#include "host/core/bitmaps.h"
#include "host/core/files.h"
#include "host/core/dots.h"
#include "host/core/host_core.h"
#include "host/core/numbers.h"
#include "host/core/paths.h"
#include "host/jobdata/conversion.h"
#include "host/jobdata/dmc_records.h"
#include "host/jobdata/job_state.h"
#include "platform/atomic_file.h"

namespace ph {

namespace {

constexpr int kViewWidth = 1600;
constexpr int kWhite = 0xFFFFFF;
constexpr int kWaterGrey = 0xC0C0C0;
constexpr int kYellow = 0x00FFFF;  // colour value: red | green << 8


}  // namespace

DmcViewer::DmcViewer(HostCore& core, JobState& job, Conversion& conversion)
    : core_(core), job_(job), conversion_(conversion), reader_(core), simulation_(core.timers.make("PrintSim")) {
  simulation_->setHandler([this] { stepSimulation(); });
}

DmcViewer::~DmcViewer() = default;

bool DmcViewer::simloopTicked() const {
  const Control* c = core_.controls.find("simloop1");
  return c && c->checked;
}

void DmcViewer::showStretch() {
  // Painting reads the .dmc from disk, so an outdated one is converted first.
  if (!job_.dmcCurrent) conversion_.convertJob();
  picture = QImage();
  if (!simloopTicked()) {
    // Cancel shows nothing (a preset answer is the caller's, never Cancel).
    const std::string shown = std::to_string(displayStretch);
    const std::optional<std::string> typed = core_.presetAnswer() != HostCore::kNoPreset
                                                 ? core_.askText("input", "display_strook", shown)
                                                 : core_.ui.inputBox("input", "display_strook", shown);
    if (!typed) return;
    displayStretch = core_.evalIntExpr(*typed);
  }
  // A .dmc that cannot be read leaves picture empty, and nothing is shown.
  if (!paintStretches(displayStretch)) return;
  core_.ui.showBitmap(picture, !simloopTicked());
}

// One decoded column: colour dots take their colour's complement away from
// white; water dots are grey.
void DmcViewer::paintColumn(int column, bool backward, int backShift, int top, int& minWaterY) {
  // In the colour layout each of the 256 colour bits, found in word n/16 at bit n%16, picks a
  // nozzle, and nozzles without a colour or row are skipped. Clearing byte c of the pixel removes
  // that channel, so white 0xFFFFFF with c = 1 becomes 0xFF00FF.
  const Settings& s = core_.s;
  const int height = picture.height();
  if (s.band64 == 64) {
    for (int n = 0; n < 256; ++n) {
      if (!(reader_.headWords()[std::size_t(n / 16)].colour & (1u << (n % 16)))) continue;
      const int c = nozzles_.nozzleColor[std::size_t(n)], r = nozzles_.nozzleRow[std::size_t(n)];
      if (c < 0 || r < 0) continue;
      const int off = s.kcmyoff[std::size_t(4 + 2 * c + r % 2)];
      // There are two dots per column. A backward stretch runs leftwards from backShift, and each
      // nozzle is moved by its colour and row offset and by the cartridge distance.
      const int x = (backward ? backShift - 2 * column : 2 * column) - 2 * off + 1 - 2 * s.CartridgeDist;
      const int y = 2 * r + top;
      if (x < 0 || x >= kViewWidth || y < 0 || y >= height) continue;
      setPixelAt(picture, x, y, pixelAt(picture, x, y) & ~(0xFF << (8 * c)));
    }
  }
  const bool colourLayout = s.band64 == 64;
  // Water uses rows primgrens to primgrens + 7 in the colour layout and 0 to 13 otherwise, and
  // never goes past row 13.
  const int from = colourLayout ? s.primgrens : 0, to = colourLayout ? s.primgrens + 7 : 13;
  const int xColumn = backward ? backShift / 2 - column : column;
  for (int k = 0; k < 22; ++k) {
    const unsigned water = reader_.headWords()[std::size_t(k)].water;
    if (!water) continue;
    for (int a = std::max(from, 0); a <= to && a < 14; ++a) {
      const int nozzle = headNozzleTable[std::size_t(k)][std::size_t(a)];
      if (nozzle == 0 || !(water & (1u << headBitPosition[std::size_t(a)]))) continue;
      const int y = (colourLayout ? s.dropgrens : 300) - nozzle + top;
      // Odd rows sit at the column and even rows 44 columns earlier, which is 88 dots to the left.
      const int x = (y % 2 != 0) ? 2 * xColumn : 2 * (xColumn - 44);
      if (x < 0 || x >= kViewWidth || y < 0 || y >= height) continue;
      setPixelAt(picture, x, y, kWaterGrey);
      // minWaterY keeps the topmost water dot, which is logged as minblacky.
      minWaterY = std::min(minWaterY, y);
    }
  }
}

bool DmcViewer::paintStretches(int first) {
  const Settings& s = core_.s;
  nozzles_.initBandTables(s.band64);
  if (first < 0) first = conversion_.layout.stretchesPerLayer - 1;
  const int last = first + 1;
  const bool sim = simloopTicked();
  // The second stretch is painted 2 * band64 rows below the first, and the picture has four rows
  // per band64 dot plus 44.
  picture = newBitmap32(kViewWidth, 4 * s.band64 + 44);
  const std::string name = job_.workFileName("dmc");
  core_.memoPrintf("file %s ", name);
  jobUnreadable_ = !reader_.open(name);  // told by openFile
  if (jobUnreadable_) return false;
  int top = 0, layer = 0, inLayer = 0;
  StretchRecordHeader rec;
  // Every record from the first is decoded, shown or not. This way each one's end is checked
  // against its length and the layers are counted for the simulation.
  for (int st = 1; st <= last && reader_.nextRecord(rec); ++st) {
    const bool backward = rec.type == '<';
    // backShift is where a backward stretch's column 0 lands: 2 * bidiadjust + 1530, moved by
    // twice the dots of the stretch length minus 57 mm. A code of 0 keeps the base.
    int backShift = 2 * s.bidiadjust + 1530;
    if (rec.code != 0) backShift += 2 * wholeMmToDots(rec.code - 57);
    const bool shown = st >= first && st <= last;
    if (shown) core_.memoPrintf("stretch= %d %s  ", st, rec.text);
    int column = 0, minWaterY = 9999;
    reader_.startStretch(DmcReader::ZeroRuns::SkipWholeColumns);
    while (reader_.nextColumn()) {
      if (shown) paintColumn(column, backward, backShift, top, minWaterY);
      // Columns wrap back to 0 after 1500.
      column = (column + 1) % 1500;
    }
    if (reader_.dataRanOut()) core_.memoPrintf("uncompress fout");
    // The data must end where its record does: at the next record's mark.
    const long long end = reader_.tell();
    // A mismatch logs both offsets and ends the walk.
    if (!reader_.dataRanOut() && end != rec.offset + rec.length + 1) {
      core_.memoPrintf("stretch %d: its data ends at %lld, its record at %lld: the file is damaged", st, end - 1,
                       rec.offset + rec.length);
      break;
    }
    if (shown) {
      core_.logVars("minblacky", minWaterY);
      if (sim && inLayer < 2) {
        // The middle of the stretch, as a strip of the layer's cross-section.
        for (int dy = 0; dy < 128; ++dy)
          for (int dx = 0; dx < 4; ++dx)
            setPixelAt(simPicture, 4 * layer + dx, 128 * inLayer + dy, pixelAt(picture, 400 + dx, top + dy));
      }
      // After the first shown stretch, a yellow line marks the column where it ended, and the
      // second stretch goes 2 * band64 rows lower.
      if (st == first) {
        drawSegments(picture, kYellow, {2 * column, 0, 2 * column, 100});
        top += 2 * s.band64;
      }
    }
    ++inLayer;
    // A '}' record ends a layer, so the next strip goes 4 dots to the right and starts again at
    // the first row.
    if (rec.type == '}') {
      ++layer;
      inLayer = 0;
    }
    if (reader_.dataRanOut()) break;
  }
  if (!reader_.problem().empty()) core_.memoPrintf("%s", reader_.problem());
  reader_.close();
  return true;
}

// Each run starts from stretch 0 with a blank cross-section 2000 by 256.
void DmcViewer::applySimulationSwitch() {
  displayStretch = 0;
  simPicture = newBitmap32(2000, 256);
  // Only a simulation that starts takes the abort flag back: unticking the
  // item must not cancel an abort the operator asked for.
  if (simloopTicked()) {
    core_.clearAbort();
    jobUnreadable_ = false;
  }
  simulation_->setEnabled(simloopTicked());
}

void DmcViewer::stepSimulation() {
  // The timer stays off while the step paints, converts or asks. It comes back only while simloop
  // is ticked, so the unticking in endSimulation stops it.
  plat::Timer& timer = *simulation_;
  timer.setEnabled(false);
  // Only every second tick moves on, by two stretches, the pair paintStretches shows.
  simPhase = !simPhase;
  picture = QImage();
  // The operator's abort, or a job that cannot be read, ends it.
  if (!core_.abortRequested() && !jobUnreadable_) {
    if (simPhase) {
      displayStretch += 2;
      showStretch();
    }
  } else {
    endSimulation();
  }
  timer.setEnabled(simloopTicked());
}

std::string DmcViewer::simPictureName() const { return checkedFolder(core_.workDir + "dmcseq.bmp"); }

void DmcViewer::endSimulation() {
  // The height each cross-section reached: its first inked row.
  for (int i = 0; i <= 45; ++i) {
    // Layer i's strip starts at x = 4i, and y is its first row that is not white, or 255 when all
    // rows above are white.
    int y = 0;
    while (y < 255 && pixelAt(simPicture, 4 * i, y) == kWhite) ++y;
    core_.logVars("x", i, "y", y);
  }
  const std::string name = simPictureName();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  // Written whole or not at all: an earlier picture stays when this fails.
  std::string why;
  if (!buffer.open(QIODevice::WriteOnly) || !simPicture.save(&buffer, "BMP") ||
      !plat::writeFileAtomically(nativePath(expandCurrentDir(name)),
                                 std::string_view(bytes.constData(), std::size_t(bytes.size())), why))
    core_.reportShortWrite(name);
  simPicture = QImage();
  // Unticking simloop ends the run, because stepSimulation re-enables the timer only while it is
  // ticked.
  if (Control* c = core_.controls.find("simloop1")) c->setChecked(false);
}

}  // namespace ph
