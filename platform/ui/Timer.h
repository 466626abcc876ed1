#pragma once
// A timer in the manner of the class library: an interval, an enabled flag and an
// event. Enabling a timer that already runs does not restart it.

#include <QObject>
#include <QTimer>
#include <functional>

namespace kiri {

class TTimer : public QObject {
 public:
  explicit TTimer(QObject* owner, int intervalMs = 1000, bool enabled = false);
  int Interval() const { return interval_; }
  void SetInterval(int ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  // Runs the event now, as if the interval had passed (tests; the timer keeps running).
  void Fire();

  std::function<void()> OnTimer;

 private:
  QTimer timer_;
  int interval_;
  bool enabled_ = false;
};

}  // namespace kiri
