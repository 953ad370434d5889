#pragma once

#include <string>

namespace velkarin {

// Shows an alert to the user ("カメラの映像が10分間途切れています"); the decision that it is
// due is made by the caller. Called on the GUI thread; returns at once, without waiting for the
// system to show the alert. Implementations are in platform/desktop_notifier.h.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(const std::string& text) = 0;
};

}  // namespace velkarin
