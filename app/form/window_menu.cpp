// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form/window_menu.h"

namespace echolad {

namespace {

// LabelWindow's caption for each window function, in WindowFunction order.
constexpr const char* kCaptions[kWindowKindCount] = {
    "Прямоугольное окно", "Окно Гаусса",   "Окно Хемминга",
    "Треугольное окно",   "Окно Ланцоша",  "Окно Ханна",
    "Окно Блэкмана",      "Окно Натталла", "Окно с плоской вершиной",
    "Синусоидальное окно"};

}  // namespace

const char* WindowCaption(WindowFunction kind) {
    const auto k = static_cast<uint8_t>(kind);
    return k < kWindowKindCount ? kCaptions[k] : nullptr;
}

}  // namespace echolad
