/*
 * Passes each QTimer timeout through Fire to the event, with the enabled flag deciding whether the
 * timer runs.
 */
#include "platform/ui/Timer.h"

namespace kiri {

TTimer::TTimer(QObject* owner, int intervalMs, bool enabled) : QObject(owner), interval_(intervalMs) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { Fire(); });
  SetEnabled(enabled);
}

void TTimer::SetInterval(int ms) {
  interval_ = ms;
  // Starting again begins a full new interval; a disabled timer only keeps the value.
  if (enabled_) timer_.start(std::max(0, ms));
}

void TTimer::SetEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  if (on)
    timer_.start(std::max(0, interval_));
  else
    timer_.stop();
}

void TTimer::Fire() {
  if (OnTimer) OnTimer();
}

}  // namespace kiri
