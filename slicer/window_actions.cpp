// What the operator does in the slicer's main window, and the table that
// binds the window's controls and timers to it.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <utility>

#include "platform/format.h"
#include "slicer/command_line.h"
#include "slicer/model_names.h"
#include "slicer/slicer_app.h"
#include "slicer/window_names.h"

namespace lt {

// Gives each timer its handler and each control name its member. A click, a text or a check that
// reaches ControlTable by name lands in the member bound here.
void SlicerApp::bindControls() {
  namespace n = window_names;
  batchPass_->setHandler([this] { runBatchPass(); });
  closeLater_->setHandler([this] { ui_.closeWindow(); });
  frontLater_->setHandler([this] { bringWindowToFront(); });
  cadExportWait_->setHandler([this] { checkCadExport(); });
  ControlTable& c = controls_;
  c.bindClick(n::kStart, [this] { startJob(); });
  c.bindClick(n::kStop, [this] { stopJob(); });
  c.bindClick(n::kAbort, [this] { abortJob(); });
  c.bindClick(n::kPrepare, [this] { prepareAgain(); });
  c.bindClick(n::kSupportFile, [this] { editSupportFile(); });
  c.bindClick(n::kSetupFile, [this] { editSetupFile(); });
  c.bindClick(n::kPreview, [this] { openPreview(); });
  c.bindClick(n::kQualityDown, [this] { lowerQuality(); });
  c.bindClick(n::kQualityUp, [this] { raiseQuality(); });
  c.bindClick(n::kCopiesDown, [this] { removeCopy(); });
  c.bindClick(n::kCopiesUp, [this] { addCopy(); });
  c.bindClick(n::kColourBox, [this] { chooseDefaultColour(); });
  c.bindClick(n::kBitmapLayers, [this] { useBitmapLayers(); });
  c.bindClick(n::kBitmapScale, [this] { askBitmapScale(); });
  c.bindClick(n::kSkinDepth, [this] { askSkinDepth(); });
  // The edit boxes that hold a slicing value each.
  const std::pair<const char*, BoxValue> boxes[] = {
      {n::kStepXBox, BoxValue::StepX},           {n::kStepYBox, BoxValue::StepY}, {n::kWaterDropsBox, BoxValue::WaterDrops},
      {n::kTotalDropsBox, BoxValue::TotalDrops}, {n::kPortPBox, BoxValue::PortP}, {n::kPortDBox, BoxValue::PortD}};
  // which is captured by value, so each box keeps its own slicing value.
  for (auto [name, which] : boxes) c.bindText(name, [this, which](const std::string& t) { setBoxValue(which, t); });
  c.bindText(n::kLayerBox, [this](const std::string& t) { setLayerThicknessText(t); });
  c.bindText(n::kZStartBox, [this](const std::string& t) {
    setZStartText(t);
    showProgress(0);  // a new start height: the gauge of the last job goes
  });
  c.bindText(n::kZEndBox, [this](const std::string& t) { setZEndText(t); });
  c.bindText(n::kCopiesBox, [this](const std::string& t) { setCopies(t); });
  c.bindCheck(n::kToFile, [this](bool on) { setToFile(on); });
  c.bindCheck(n::kOverlap, [this](bool on) { st_.overlap = on; });
  c.bindCheck(n::kPowderStart, [this](bool on) { st_.powderStart = on; });
}

void SlicerApp::setBoxValue(BoxValue which, const std::string& text) {
  // Unreadable text, or text that reads as INT_MIN, leaves every value unchanged.
  auto n = decimalValue(text);
  if (!n || *n == INT_MIN) return;
  SliceValues& v = st_.values;
  int* target = nullptr;
  int value = *n;
  // The default range holds every int, so only the drop counts are range-checked; the steps pass
  // through validStep instead.
  IntRange range{INT_MIN, INT_MAX};
  switch (which) {
    case BoxValue::StepX: target = &v.minstepx; value = validStep(value); break;
    case BoxValue::StepY: target = &v.minstepy; value = validStep(value); break;
    case BoxValue::WaterDrops: target = &v.wpix; range = kDropsRange; break;
    case BoxValue::TotalDrops: target = &v.spix; range = kDropsRange; break;
    case BoxValue::PortP: target = &v.portValueP; break;
    case BoxValue::PortD: target = &v.portValueD; break;
  }
  if (!target) return;
  // A drop count out of range stays out of the job; the box keeps the text
  // until the operator corrects it.
  if (!range.holds(*n)) return;
  if (*target != value) *target = value;
}

void SlicerApp::startJob() {
  if (st_.jobRunning) return;  // one job at a time
  // The job is written only if the model was prepared.
  if (prepareModel(true)) writeJob();
}

// Stopping only sets the key. Abort also raises abortFlag and closes the window.
void SlicerApp::stopJob() { st_.stopKey = 'H'; }

void SlicerApp::abortJob() {
  st_.abortFlag = true;
  st_.stopKey = 'H';
  ui_.closeWindow();
}

void SlicerApp::prepareAgain() {
  if (st_.jobRunning) return;
  st_.prepared = false;
  prepareModel(true);
}

void SlicerApp::lowerQuality() {
  // Quality stays within -1..1, so lowering from -1 stays at -1.
  st_.values.quality = std::max(-1, st_.values.quality - 1);
  refresh();
}

void SlicerApp::raiseQuality() {
  st_.values.quality = std::min(1, st_.values.quality + 1);
  refresh();
}

void SlicerApp::addCopy() {
  // Preparing first makes copiesLimitX and copiesLimitY match the current model.
  prepareModel(true);
  SliceValues& v = st_.values;
  // X is filled up to its limit first, then Y. With limits 3×2 and starting from 1×1, the clicks
  // give 2×1, 3×1 and 3×2, and then nothing changes.
  if (v.copiesX < st_.copiesLimitX) ++v.copiesX;
  else if (v.copiesY < st_.copiesLimitY) ++v.copiesY;
  st_.copiesText = std::to_string(v.copiesX * v.copiesY);
  refresh();
}

void SlicerApp::removeCopy() {
  prepareModel(true);
  SliceValues& v = st_.values;
  // Y comes down first while it is at least 2, then X, down to 1. From 3×2 the clicks give 3×1,
  // 2×1 and 1×1.
  if (v.copiesY < 2) v.copiesX = std::max(1, v.copiesX - 1);
  else --v.copiesY;
  st_.copiesText = std::to_string(v.copiesX * v.copiesY);
  refresh();
}

void SlicerApp::setCopies(const std::string& text) {
  auto n = decimalValue(text);
  if (!n) return;
  prepareModel(true);
  SliceValues& v = st_.values;
  // A model wider than the build room has a limit of 0: count it as 1.
  const int limitX = std::max(1, st_.copiesLimitX);
  // If 7 is asked with limits X 3 and Y 4, copiesY becomes 7/3 = 2 and copiesX becomes 3, so 6 is
  // shown, which is less than asked.
  v.copiesY = std::max(1, std::min(*n / limitX, st_.copiesLimitY));
  v.copiesX = std::max(1, std::min(*n, st_.copiesLimitX));
  st_.copiesText = std::to_string(v.copiesX * v.copiesY);
  refresh();
}

void SlicerApp::chooseDefaultColour() {
  auto c = ui_.chooseColour(colourToWindow(st_.values.defaultColour));
  if (!c) return;
  // Keeps the top 5 bits of each channel: red goes in bits 10–14, green in 5–9 and blue in 0–4.
  // For 0xFF8040 that is 31, 16 and 8, which gives 32264.
  const unsigned r = (*c >> 16) & 255, g = (*c >> 8) & 255, b = *c & 255;
  st_.values.defaultColour = int((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
  model_.singleWhite = false;
  refresh();
}

void SlicerApp::editSupportFile() {
  // Reloading the model under a running job would pull it away from the
  // threads that slice it.
  if (st_.jobRunning) return;
  if (st_.modelName.empty()) {
    std::string chosen = ui_.chooseModelFile();
    if (chosen.empty()) return;
    st_.modelName = chosen;
  }
  // A saved support file marks the model unprepared, so prepareModel reloads it; an unsaved edit
  // still prepares a model that was not prepared.
  const bool saved = stages_.editTextFile(*this, supportFileName(st_.modelName));
  if (saved) st_.prepared = false;
  if (saved || !st_.prepared) prepareModel(false);
}

void SlicerApp::editSetupFile() {
  // Whether or not the file was saved, it is read again.
  stages_.editTextFile(*this, st_.workFolder + "/ngsetup.txt");
  readSetupFile(false);
  refresh();
}

void SlicerApp::openPreview() { stages_.openPreview(*this); }

void SlicerApp::askBitmapScale() {
  // The scale is shown as a rounded percent, so 1.25 shows 125; an answer of 80 gives 0.8, and
  // text that is not a number leaves the scale as it was.
  auto a = ui_.askText("schaal", "schaal percentage", std::to_string(long(std::nearbyint(st_.bmpScale * 100))));
  if (!a) return;
  if (auto n = decimalValue(*a)) st_.bmpScale = *n / 100.0;
}

void SlicerApp::askSkinDepth() {
  auto a = ui_.askText("input value", "skin depth", plat::format("%.4g", st_.values.skinDepth));
  if (!a) return;
  double v = 0;
  auto r = std::from_chars(a->data(), a->data() + a->size(), v);
  // The range is in microns, so dividing by 1000 gives the limit in mm.
  const double most = kSkinMicronsRange.hi / 1000.0;
  // The whole text must be a number, so "1.5mm" is refused because parsing stops before "mm". A
  // NaN fails the range test as well.
  if (r.ec != std::errc() || r.ptr != a->data() + a->size() || !(v >= 0 && v <= most)) {
    tellOperator(plat::format("skin depth \"%s\" is not a number from 0 to %g mm; it stays %g", *a, most,
                              st_.values.skinDepth));
    return;
  }
  st_.values.skinDepth = v;
}

void SlicerApp::bringWindowToFront() {
  ui_.bringToFront();
  // Stopping the timer that calls this method makes each start of the timer bring the window
  // forward only once.
  frontLater_->stop();
}

}  // namespace lt
