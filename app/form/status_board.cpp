// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form/status_board.h"

#include <cstdio>

#include "capture/store.h"
#include "shared_state/view_state.h"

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
    // Relaxed: a statistic of the intake's.
    skippedBase_ = SkippedFrames.load(std::memory_order_relaxed);
    repeatedBase_ = RepeatedFrames.load(std::memory_order_relaxed);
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
    serverLine_.clear();
    if (health.open && health.serverPeriod > 0) {
        serverLine_ = "Сервер: период " + std::to_string(health.serverPeriod) + " кадров";
        if (health.inputLatency >= 0) {
            serverLine_ += ", задержка входа " + std::to_string(health.inputLatency) + " кадров";
            if (SampleRate > 0) {
                char ms[32];
                std::snprintf(ms, sizeof ms, " (%.1f мс)",
                              1000.0 * health.inputLatency / SampleRate);
                serverLine_ += ms;
            }
        }
    }
    if (capturing_) {
        CaptureLosses now = losses_;
        if (health.countersKnown) {
            now.xruns = Since(health.xruns, base_.xruns);
            now.fifoOverruns = Since(health.fifoOverruns, base_.fifoOverruns);
        }
        // Relaxed: a statistic of the intake's.
        // A jump taken back may step the count below where capture began.
        const uint64_t skipped = SkippedFrames.load(std::memory_order_relaxed);
        now.lostFrames = skipped > skippedBase_ ? skipped - skippedBase_ : 0;
        now.repeatedFrames = Since(RepeatedFrames.load(std::memory_order_relaxed), repeatedBase_);
        now.ringOverflows = ringOverflows;
        if (now.xruns > losses_.xruns || now.fifoOverruns > losses_.fifoOverruns ||
            now.lostFrames > losses_.lostFrames || now.repeatedFrames > losses_.repeatedFrames) {
            losses_ = now;
            Event("Потери захвата с его начала: " + LossesLong());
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

std::string StatusBoard::LossesShort() const {
    if (!losses_.Any()) return {};
    // A lost FIFO period is a lost stretch too: counted with the xruns here,
    // named apart in the tooltip.
    return "xrun " + std::to_string(losses_.xruns + losses_.fifoOverruns) + ", \u2212" +
           std::to_string(losses_.lostFrames) +
           (losses_.repeatedFrames > 0 ? ", +" + std::to_string(losses_.repeatedFrames) : "");
}

std::string StatusBoard::LossesLong() const {
    return "xrun " + std::to_string(losses_.xruns) + ", потеряно кадров " +
           std::to_string(losses_.lostFrames) +
           (losses_.repeatedFrames > 0
                ? ", повторено кадров " + std::to_string(losses_.repeatedFrames)
                : std::string()) +
           ", переполнений FIFO " + std::to_string(losses_.fifoOverruns);
}

void StatusBoard::Compose() {
    std::string text = state_;
    auto add = [&text](const std::string& line) {
        if (line.empty()) return;
        if (!text.empty()) text += '\n';
        text += line;
    };
    add(serverLine_);
    if (losses_.Any()) add("С начала захвата: " + LossesLong());
    for (const std::string& line : recent_)
        if (line != state_) add(line);
    form_.captureStatus = text;
}

}  // namespace echolad
