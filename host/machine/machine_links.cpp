/*
 * Holds the jetting-unit and Marlin links over their serial ports and TCP sockets, plus the
 * InkCommStart timer that opens them at start-up or again after reopenInkLinkAfter. The
 * MachineLinks calls pass straight to the two links. The pending checks combine their queues.
 */
#include "host/machine/machine_links.h"

#include "host/core/host_core.h"

namespace ph {

DeviceLinks::DeviceLinks(HostCore& core, SettingsFiles& files, plat::UiPoster poster, MachineEvents& events,
                         MarlinEvents& marlinEvents)
    : CommInk(poster),
      CommMarlin(poster),
      ink(core, files, inkPort, InkSocket, events),
      marlin(core, marlinPort, MarlSocket, marlinEvents),
      core_(core),
      linkStart_(core.timers.make("InkCommStart")) {
  linkStart_->setHandler([this] { openAtStart(); });
}

DeviceLinks::~DeviceLinks() = default;

// Stopping first restarts the countdown, so repeated calls delay a single opening.
void DeviceLinks::reopenInkLinkAfter(int ms) {
  linkStart_->stop();
  linkStart_->setInterval(ms);
  linkStart_->start();
}

void DeviceLinks::openAtStart() {
  // Stopped at once so the timer fires only once; cb_comm is clicked only when it is unticked, so
  // an open link is not toggled off.
  linkStart_->stop();
  Control& box = core_.controls.at("cb_comm");
  if (!box.checked) {
    box.setChecked(true);
    box.click();
  }
  if (core_.s.openMarlinAtStart) marlin.openMarlin();
}

void DeviceLinks::chooseMarlinTransport(const std::string& tcpHost, int tcpPort) {
  // A "host:port" text always names its host.
  if (!tcpHost.empty()) marlin.useTcp(tcpHost, tcpPort);
  else marlin.setUpSerialPort();
}

// Ports and sockets are closed before the links are marked closed.
void DeviceLinks::closeSerialLinks() {
  inkPort.close();
  marlinPort.close();
  InkSocket.setActive(false);
  MarlSocket.setActive(false);
  ink.markClosed();
  marlin.markClosed();
}

// Marlin lines still lacking acknowledgement count only while its link is open.
bool DeviceLinks::outputPending() { return bytesPending() || (marlin.linkOpen() && marlin.linesOutstanding() > 0); }

bool DeviceLinks::bytesPending() {
  return (ink.linkOpen() && ink.outputQueueCount() > 0) || (marlin.linkOpen() && marlin.outputQueueCount() > 0);
}

}  // namespace ph
