// SPDX-License-Identifier: GPL-3.0-or-later
// Private to the frame kernels: what the per-instruction-set files share with
// frame_kernels.cpp. Not part of the public interface.
#pragma once

#include "dsp/frame_kernels.h"

namespace echolad::kernel_detail {

extern const FrameKernelTable kScalarKernels;
extern const FrameKernelTable kSse2Kernels;

}  // namespace echolad::kernel_detail
