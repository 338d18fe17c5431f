// SPDX-License-Identifier: GPL-3.0-or-later
// The window menu and the names of the window functions: what the window
// shows for each function of dsp/windows.h. One table, kWindowMenu, says for
// every menu item (display order) its object name, its caption and the window
// function it chooses; the shell builds the menu from it, the control model
// takes its captions, the handlers and the check mark their functions.
//
// Plain data, no Qt; any thread.
#pragma once

#include <array>
#include <optional>

#include "dsp/windows.h"

namespace echolad {

// Indices of the window menu, display order (FormModel::WindowMenu).
enum WindowMenuItem : int {
    mnuNoWindow = 0,
    pmTriangular,
    pmSinusWindow,
    pmGaussian,
    pmLanczos,
    pmHamming,
    pmHann,
    pmBlackman,
    pmNuttall,
    pmFlatTopWindow,
    N1,
};
inline constexpr int kWindowMenuCount = static_cast<int>(N1) + 1;

struct WindowMenuEntry {
    const char* name;                        // the item's object name
    const char* caption;                     // its text
    std::optional<WindowFunction> function;  // what it chooses; N1: nothing
};

inline constexpr std::array<WindowMenuEntry, kWindowMenuCount> kWindowMenu = {{
    {"mnuNoWindow", "Прямоугольное окно", WindowFunction::Rectangular},
    {"pmTriangular", "Треугольное окно (Барлетт)", WindowFunction::Triangular},
    {"pmSinusWindow", "Синусоидальное окно", WindowFunction::Sine},
    {"pmGaussian", "Окно Гаусса", WindowFunction::Gaussian},
    {"pmLanczos", "Окно Ланцоша", WindowFunction::Lanczos},
    {"pmHamming", "Окно Хемминга", WindowFunction::Hamming},
    {"pmHann", "Окно Ханна", WindowFunction::Hann},
    {"pmBlackman", "Окно Блэкмана", WindowFunction::Blackman},
    {"pmNuttall", "Окно Натталла", WindowFunction::Nuttall},
    {"pmFlatTopWindow", "Окно с плоской вершиной", WindowFunction::FlatTop},
    {"N1", "Окно Пользователя (зеркало)", std::nullopt},
}};

// The caption of LabelWindow for a window function ("Окно Ханна"); nullptr
// for a kind above 9.
const char* WindowCaption(WindowFunction kind);

}  // namespace echolad
