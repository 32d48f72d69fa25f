/*
 * Takes a job from its .p3d to its .dmc. Each entry refuses while a print is under way, then takes
 * one settings snapshot; the scan fixes the layout, and convertLayers streams the .p3d through the
 * filter and row parser into the stretch pipeline. The pipeline writes records into an AtomicFile
 * that is committed only once complete. judgeJob then reads the new .dmc back, counts jumps,
 * checks the fit and sets the build time.
 */
#include "host/jobdata/conversion.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "host/core/dots.h"
#include "host/core/host_core.h"
#include "host/core/numbers.h"
#include "host/core/settings_files.h"
#include "host/core/texts.h"
#include "host/jobdata/build_time.h"
#include "host/jobdata/job_state.h"
#include "host/jobdata/p3d_scan.h"
#include "host/core/paths.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"

namespace ph {

namespace {

// The signed volume of a binary STL model (negative when its facets face
// inwards); nothing for another file or one that cannot be read.
std::optional<double> stlSignedVolume(const std::string& name) {
  if (name.size() < 4 || lowerCase(name.substr(name.size() - 4)) != ".stl") return std::nullopt;
  std::string why;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(
      plat::openRegularFile(nativePath(expandCurrentDir(name)), "rb", why), &std::fclose);
  unsigned char record[84];
  // A binary STL opens with an 84-byte header and facet count; a file starting with "solid" is
  // taken as ASCII and gives nothing.
  if (!f || std::fread(record, 1, 84, f.get()) != 84 || std::memcmp(record, "solid", 5) == 0) return std::nullopt;
  double volume = 0.0;
  // Each facet is 50 bytes: a 12-byte normal, nine floats for three vertices and a 2-byte
  // attribute. The loop ends at the first short read, not at the stored count.
  while (std::fread(record, 1, 50, f.get()) == 50) {
    float c[9];
    std::memcpy(c, record + 12, sizeof c);
    const double x0 = c[0], y0 = c[1], z0 = c[2], x1 = c[3], y1 = c[4], z1 = c[5], x2 = c[6], y2 = c[7], z2 = c[8];
    // Each term is v2 . (v0 x v1), six times the signed volume of the tetrahedron from the origin
    // to the facet; over a closed surface these add up to six times the model's volume, so facets
    // wound the other way give a negative sum.
    volume += x2 * (y0 * z1 - z0 * y1) + y2 * (z0 * x1 - x0 * z1) + z2 * (x0 * y1 - y0 * x1);
  }
  return volume / 6.0;
}

}  // namespace

// Members are built in declaration order, so layout, nozzles and out exist before records,
// stretches and parser take references to them; reordering the fields would hand out references to
// unbuilt members.
Conversion::Conversion(HostCore& core, const LookupTables& tables, JobState& job, const JobInPrint& print)
    : layout(core, job),
      records(core, layout, out),
      stretches(core, job, tables, nozzles, records, out),
      parser(core, tables, layout, stretches),
      core_(core),
      print_(print) {}

std::string Conversion::refuseWhilePrinting() {
  if (!print_.printUnderWay()) return "";
  // The print reads the .dmc and the layout the scan and the conversion
  // set: both stay as they are until it is over.
  const std::string why = plat::format(
      "%s and the job's layout belong to the print under way: not converted (abort the print or let it end first)",
      layout.job.workFileName("dmc"));
  core_.memoPrintf("%s", why);
  return why;
}

ConversionSettings Conversion::takeSettings() {
  if (core_.s.powderReduce && !layout.heightProfileMade)
    core_.memoPrintf("powderReduce is off for this job: no height profile was made for it");
  return ConversionSettings::take(core_, layout);
}

std::string Conversion::scan(const ConversionSettings& settings) {
  const Result scanned = scanP3d(core_, settings, layout);
  // A failed scan is shown to the operator unless the scan already told it; the reason is "" on
  // success, which the callers test.
  if (!scanned && !scanned.told()) {
    core_.memoPrintf("%s", scanned.reason());
    core_.ui.showMessage(scanned.reason());
  }
  return scanned.reason();
}

std::string Conversion::scanJob() {
  if (std::string why = refuseWhilePrinting(); !why.empty()) return why;
  JobState::Working scanning(layout.job, "scanning");
  return scan(takeSettings());
}

void Conversion::scanAndConvert() {
  if (!refuseWhilePrinting().empty()) return;
  JobState::Working converting(layout.job, "converting");
  const ConversionSettings settings = takeSettings();
  if (scan(settings).empty()) convertP3dToDmc(settings);
}

ConversionOutcome Conversion::convertJob() {
  if (std::string why = refuseWhilePrinting(); !why.empty()) return ConversionOutcome::failure(why);
  JobState::Working converting(layout.job, "converting");
  // Drop counts, the longest line and the highest code are reset for each run, so the no-ink test
  // below sees this conversion alone; yvLim restarts at yvLow, which a shortcutstretch conversion
  // may raise.
  parser.drops.fill(0);
  core_.memoPrintf("converting .p3d to .dmc file....");
  core_.ui.showProgress(1);
  const ConversionSettings settings = takeSettings();
  layout.djmaxline = 0;
  records.highestCode = 0;
  layout.yvLim = settings.yvLow;
  ConversionOutcome outcome;
  if (std::string error = scan(settings); !error.empty())
    outcome = ConversionOutcome::failure(error);
  else
    outcome = convertP3dToDmc(settings);
  if (outcome.converted()) {
    layout.job.dmcCurrent = true;
    const auto& d = parser.drops;
    if (d[0] + d[1] + d[2] + d[3] == 0) {
      // A model thinner than a dot, or one whose facets face inwards.
      std::string why = plat::format("%s holds no ink: the job prints nothing", layout.job.workFileName("p3d"));
      const std::string& model = layout.job.jobFileName;
      if (const auto volume = stlSignedVolume(model); volume && *volume < 0.0)
        why += plat::format("; %s is inside out (its facets face inwards, its volume is %g)", model, *volume);
      outcome = ConversionOutcome::noInk(why);
      core_.memoPrintf("%s", outcome.message);
    } else {
      core_.memoPrintf(".dmc created");
    }
    core_.logVars("djmaxline", layout.djmaxline, "maxstretchmm", records.highestCode, "int(yvLim)",
                  saturatedInt(layout.yvLim));
    core_.memoPrintf("drops W:%lld C:%lld M:%lld Y:%lld", d[0], d[1], d[2], d[3]);
    // The conversion changed settings (primgrens, maxstretchlen, printpages).
    core_.markSettingsModified();
    if (core_.s.IniAutoSave) SettingsFiles(core_).saveSettings();
  }
  core_.ui.showProgress(110);
  return outcome;
}

ConversionOutcome Conversion::convertP3dToDmc() {
  if (std::string why = refuseWhilePrinting(); !why.empty()) return ConversionOutcome::failure(why);
  JobState::Working converting(layout.job, "converting");
  return convertP3dToDmc(takeSettings());
}

ConversionOutcome Conversion::convertP3dToDmc(const ConversionSettings& settings) {
  records.startConversion(settings);
  // Reset so that judgeJob compares only this conversion's longest stretch with the Y room.
  core_.s.maxstretchlen = 0;
  nozzles.initBandTables(settings.band64);
  nozzles.buildWaterMap(core_);  // may correct primgrens
  // Built a second time so that the map matches primgrens as the first call may have corrected it.
  nozzles.buildWaterMap(core_);
  parser.shiftAccumulator = 0;
  layout.powderReduced = settings.powderReduce;

  const std::string dmcName = layout.job.workFileName("dmc");
  // The .dmc replaces the old one only when complete: the print never meets
  // a partial file.
  plat::AtomicFile dmc;
  // Every failure after the open goes through here: the temporary file is dropped, so the old .dmc
  // stays as it was, and the reason is logged and returned.
  auto stopped = [&](const std::string& why) {
    dmc.discard();
    const std::string message = plat::format("conversion stopped: %s", why);
    core_.memoPrintf("%s", message);
    return ConversionOutcome::failure(message);
  };
  if (std::string why; !dmc.open(nativePath(expandCurrentDir(dmcName)), why)) {
    // Told as openFile tells a file it cannot make.
    core_.ui.showMessage("unable to write to file: " +
                         (why == plat::kNotRegularFile ? dmcName + " (" + why + ")" : dmcName));
    return stopped(plat::format("cannot write %s: %s", dmcName, why));
  }
  out.open(dmc.stream());
  writeDmcHeader(out, records.fillDmcHeader());  // provisional

  const std::string p3dName = layout.job.workFileName("p3d");
  FilePtr p3d = core_.openFile(p3dName, "rb").file;
  if (!p3d) {  // told to the operator by openFile
    return stopped("cannot read from file: " + p3dName);
  }
  try {
    // Any exception drops the partial file before it propagates; the .p3d is closed by its own
    // destructor on the way out.
    convertLayers(p3d.get(), settings);
  } catch (...) {
    dmc.discard();
    throw;
  }
  p3d.reset();

  // yvLim moves down from yvHi by a fixed margin and the widest line (djmaxline times 8 dots), but
  // never below yvLow.
  if (settings.shortcutstretch)
    layout.yvLim = std::max(float(settings.yvLow),
                            float(settings.yvHi) - 83.0f - float(wholeDotsToMm((long long)layout.djmaxline * 8)));
  writeDmcHeader(out, records.fillDmcHeader());
  bool written = out.finish();
  // The reason is prepared before commit, which may replace it with its own; a failed finish
  // without an errno reads "write failed".
  std::string why = out.errorNumber() ? plat::systemReason(out.errorNumber()) : "write failed";
  if (written) written = dmc.commit(why);
  if (!written) {
    core_.ui.showMessage("unable to write to file: " + dmcName);
    return stopped(plat::format("cannot write %s: %s", dmcName, why));
  }
  layout.job.noteJobFileWritten(dmcName);
  // The new .dmc is read back for its count: a failure there is told.
  if (!judgeJob(settings)) return ConversionOutcome::failure("a file of the job could not be read");
  return ConversionOutcome::success();
}

void Conversion::convertLayers(std::FILE* p3d, const ConversionSettings& settings) {
  // The parser and the builders read the settings as they stood when the
  // conversion started, whatever window events change while they run.
  ParseSettings parseSettings = ParseSettings::take(settings, layout);
  parseSettings.plainParsing = slowColumnLoop;
  parser.startConversion(parseSettings);
  records.writeStretchRecord(2);  // the first placeholder
  records.layerParity = true;
  const int threads = workers > 0 ? workers : StretchPipeline::defaultWorkers();
  stretches.start(BuildSettings::take(settings, layout, slowColumnLoop), parseSettings, threads);

  fseeko(p3d, 0, SEEK_END);
  const long long size = ftello(p3d);
  std::rewind(p3d);
  const long long progressTotal = std::max(size, 0LL) * settings.passes / 1000;
  auto parseAll = [&] {
    // With workers, the reading and filtering run on a thread of their own.
    FilteredBlocks reader(filter, p3d, settings.passes, stretches.threaded());
    const std::uint8_t* block = nullptr;
    long long blocks = 0;
    for (int n; (n = reader.next(block)) >= 0;) {
      if (n > 0) parser.parsePclBlock(block, n);
      if (++blocks % 16 == 0) {
        // Every 16 blocks a percentage clamped to 1..99 is handed to parser.defer rather than
        // shown here, since with workers this loop runs on the parsing thread.
        const int percent = int(std::clamp<long long>(blocks * 100 / std::max(progressTotal, 1LL), 1, 99));
        parser.defer([this, percent] {
          core_.ui.showProgress(percent);
          core_.ui.processEvents();
        });
      }
    }
  };
  if (stretches.threaded()) {
    // The parser runs on a thread of its own; this thread writes.
    std::thread parsing([&] {
      // endOfSteps closes the pipeline either way and carries any exception of the parse over to
      // the writing thread.
      try {
        parseAll();
        stretches.endOfSteps();
      } catch (...) {
        stretches.endOfSteps(std::current_exception());
      }
    });
    try {
      stretches.writeAll();
    } catch (...) {
      // On a write failure the pipeline is abandoned so the parser stops, and the thread is joined
      // before rethrowing, since destroying a joinable std::thread calls std::terminate.
      stretches.abandon();
      parsing.join();
      stretches.finish();
      throw;
    }
    parsing.join();
  } else {
    parseAll();
  }
  stretches.finish();
  parser.finishConversion();
  records.stretchColumns = 0;
  records.writeStretchRecord(0);
  records.finishConversion();
}

Result Conversion::judgeJob(const ConversionSettings& settings) {
  const StretchCount counted = countDmcStretches(core_, layout.job, settings.powderReduce);
  layout.dmcStretchCount = counted.count;
  int jumps = 0;
  // A page counts as a jump when it has new islands or the page before had a nonzero entry; only
  // the first kIslandEntries pages are looked at.
  for (int l = 0; l < std::min(layout.printpages, JobLayout::kIslandEntries); ++l)
    if (layout.newIslands[std::size_t(l)] > 0 || (l > 0 && layout.newIslands[std::size_t(l - 1)] != 0)) ++jumps;
  const long long total = (long long)layout.stretchesPerLayer * layout.printpages;
  core_.memoPrintf("nrfilledstretch=%d totalstretch=%lld nrjump=%d", records.nrfilledstretch, total, jumps);
  // The Y room in dots, less behindmargin and a fixed margin; picture mode adds the cartridge
  // offsets. A longest stretch beyond it clears modelFits.
  int lim = saturatedInt(mmToDots(settings.yvHi - settings.yvLow) - settings.behindmargin - 240 - 2);
  if (settings.pictureMode) lim += settings.kcmyoff[4] + settings.CartridgeDist;
  core_.logVars("maxstretchbytes", int(records.maxstretchbytes), "maxstretchlen", core_.s.maxstretchlen, "lim", lim);
  if (lim < core_.s.maxstretchlen) {
    layout.job.modelFits = false;
    core_.memoPrintf("NO FIT");
  }
  // Its minutes are not used here; it logs the build time, stores buildSeconds and may clear
  // modelFits.
  buildTimeAndFit(core_, settings, layout, records.nrfilledstretch, total, jumps);
  // Only a failed read-back fails the job; a misfit is recorded in modelFits, not in the result.
  return counted.read;
}

}  // namespace ph
