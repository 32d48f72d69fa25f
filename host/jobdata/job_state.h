#pragma once
// The state of the current job that the hand-off, the conversion and the
// print sequencer share. The Host owns the one JobState; the others hold a
// reference to it and set only what their own step decides.
#include <string>

#include "platform/folder_lock.h"

namespace ph {

class HostCore;

struct JobState {
  // Subscribes to the core's slicing-setting changes (they clear jobReady).
  explicit JobState(HostCore& core);
  ~JobState();
  JobState(const JobState&) = delete;
  JobState& operator=(const JobState&) = delete;

  // A test or alignment pattern is printed: the work files are "pattern.*".
  bool patternMode = false;
  // The .dmc was converted by this run of the program and is current.
  bool dmcCurrent = false;
  // A sliced or opened job is ready; a change of a setting the slicer is
  // given makes it stale.
  bool jobReady = false;
  // Set by the open-model road, cleared by the scan and the conversion when
  // the job does not fit the build room.
  bool modelFits = true;
  // The stretch being written is printed backwards (bidirectional printing).
  bool backwardPass = false;
  // The file opened last: a model, or a .p3d job opened directly.
  std::string jobFileName = "??";

  // The work file of the current job with that extension, in the work
  // folder: "temp.dmc" ("pattern.dmc" in pattern mode); "pattern." + ext in
  // pattern mode; for "p3d" the opened job itself when a .p3d was opened;
  // otherwise the model's core name with the extension. A work folder that
  // does not exist gives the current folder.
  std::string workFileName(const std::string& ext) const;

  // Takes the work folder for this program before a job's files are made
  // or converted there. Two programs in one folder would slice into and
  // convert each other's work files, so a folder another prismhost holds is
  // refused: false, told to the operator (an unattended run ends). The
  // folder is held until the program ends or claims another.
  bool claimWorkFolder();
  // The same hold without telling anyone: "" when this program holds the
  // folder now (or it cannot be opened: the file steps that need it say
  // what is wrong), else "the work folder ... is in use by another
  // prismhost".
  std::string holdWorkFolder();

  // What makes the job now, while the conversion or the scan runs (the
  // slicer's part is the hand-off's): a print started meanwhile would
  // read a job file that is being replaced. "" when nothing.
  const char* jobWork() const { return work_; }
  // Marks the conversion or the scan ("converting", "scanning") for as
  // long as it lives.
  class Working {
   public:
    Working(JobState& job, const char* what) : job_(job), before_(job.work_) { job.work_ = what; }
    ~Working() { job_.work_ = before_; }
    Working(const Working&) = delete;
    Working& operator=(const Working&) = delete;

   private:
    JobState& job_;
    const char* before_;
  };

  // A job file was written whole for the job opened now: a print that
  // reads it is named after that job.
  void noteJobFileWritten(const std::string& dmcFile);
  // The name of the job in the .dmc a print reads now (workFileName("dmc")):
  // the job it was written for by this program, else the file's own name.
  // Never the name of a job opened since, whose conversion has not written it.
  std::string printJobName() const;

 private:
  HostCore& core_;
  int subscription_ = 0;
  plat::FolderLock workFolderLock_;
  const char* work_ = "";
  // The .dmc written last and the job it holds.
  std::string writtenDmc_, writtenJob_;
};

}  // namespace ph
