// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form/status_board.h"

namespace echolad {

namespace {

// Events shown in the status besides the state; older ones are on stderr.
constexpr std::size_t kRecentEvents = 3;

uint64_t Since(uint64_t now, uint64_t base) {
    return now >= base ? now - base : now;  // a driver that restarted its count
}

}  // namespace

void StatusBoard::Event(const std::string& line) {
    if (line.empty()) return;
    host_.LogEvent(line);
    recent_.push_back(line);
    while (recent_.size() > kRecentEvents) recent_.pop_front();
    Compose();
}

void StatusBoard::CaptureStarted(const DriverHealth& health) {
    capturing_ = true;
    base_ = health;
    losses_ = CaptureLosses{};
    Compose();
}

void StatusBoard::CaptureStopped() {
    capturing_ = false;
    Compose();
}

void StatusBoard::Update(const DriverHealth& health, uint64_t ringOverflows) {
    std::string state;
    if (health.open) {
        // The driver's own words first; a state it did not put in words, ours.
        state = health.errorText;
        if (state.empty()) state = SourceStateText(health.source);
    }
    if (state != state_) {
        const bool wasBad = !state_.empty();
        state_ = state;
        if (!state.empty())
            Event(state);
        else if (wasBad)
            Event("Драйвер снова в порядке");
    }
    if (capturing_ && health.countersKnown) {
        CaptureLosses now = losses_;
        now.xruns = Since(health.xruns, base_.xruns);
        now.fifoOverruns = Since(health.fifoOverruns, base_.fifoOverruns);
        now.ringOverflows = ringOverflows;
        if (now.xruns > losses_.xruns || now.fifoOverruns > losses_.fifoOverruns) {
            losses_ = now;
            Event("Потери захвата с его начала: xrun " + std::to_string(now.xruns) +
                  ", переполнений FIFO " + std::to_string(now.fifoOverruns));
        }
        losses_ = now;
    }
    if (ringOverflows > losses_.ringOverflows) {
        losses_.ringOverflows = ringOverflows;
        Event("Запись неполна: кольцо записи переполнялось " + std::to_string(ringOverflows) +
              " раз");
    }
    Compose();
}

void StatusBoard::Compose() {
    std::string text = state_;
    auto add = [&text](const std::string& line) {
        if (line.empty()) return;
        if (!text.empty()) text += '\n';
        text += line;
    };
    if (capturing_ && (losses_.xruns > 0 || losses_.fifoOverruns > 0))
        add("С начала захвата: xrun " + std::to_string(losses_.xruns) + ", переполнений FIFO " +
            std::to_string(losses_.fifoOverruns));
    for (const std::string& line : recent_)
        if (line != state_) add(line);
    form_.captureStatus = text;
}

}  // namespace echolad
