// SPDX-License-Identifier: GPL-3.0-or-later
#include "drivers/wavfile/wav_source.h"

#include <sys/stat.h>

#include <algorithm>

#include "drivers/common/float_to_driver_samples.h"

namespace echolad {
namespace {

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

WavSource::~WavSource() {
    Close();
}

void WavSource::Close() {
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
    info_ = SF_INFO{};
}

bool WavSource::Open(const std::string& path, std::string& reason) {
    Close();
    if (path.empty()) {
        reason = "Файл WAV не выбран";
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        reason = "Файл не найден: " + BaseName(path);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = "Не файл: " + BaseName(path);
        return false;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        reason = std::string("Файл не читается: ") + sf_strerror(nullptr);
        return false;
    }
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64) {
        sf_close(file);
        reason = "Не файл WAV: " + BaseName(path);
        return false;
    }
    if (subtype != SF_FORMAT_PCM_16 && subtype != SF_FORMAT_PCM_24 && subtype != SF_FORMAT_PCM_32 &&
        subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE) {
        sf_close(file);
        reason = "Формат отсчётов не поддерживается (нужен PCM 16/24/32 или float 32/64)";
        return false;
    }
    if (info.frames <= 0 || info.channels <= 0 || info.samplerate < 1000 ||
        info.samplerate > 768000) {
        sf_close(file);
        reason = "Файл пуст или частота не поддерживается: " + BaseName(path);
        return false;
    }
    file_ = file;
    info_ = info;
    floating_ = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    // Float files are read without libsndfile's own scaling or clipping.
    sf_command(file_, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    return true;
}

bool WavSource::Rewind() {
    return file_ != nullptr && sf_seek(file_, 0, SEEK_SET) == 0;
}

void WavSource::Reserve(uint32_t frames) {
    const std::size_t n = static_cast<std::size_t>(frames) * std::max(info_.channels, 1);
    if (floating_) {
        if (doubleFrames_.size() < n) doubleFrames_.resize(n);
    } else if (intFrames_.size() < n) {
        intFrames_.resize(n);
    }
}

bool WavSource::Read(int32_t* const out[kDriverInputs], uint32_t frames) {
    if (file_ == nullptr) return false;
    Reserve(frames);
    const int channels = info_.channels;
    const int used = std::min(channels, kDriverInputs);
    uint32_t done = 0;
    bool rewound = false;
    while (done < frames) {
        const sf_count_t want = frames - done;
        const sf_count_t got = floating_ ? sf_readf_double(file_, doubleFrames_.data(), want)
                                         : sf_readf_int(file_, intFrames_.data(), want);
        if (got < 0) return false;
        for (sf_count_t i = 0; i < got; ++i) {
            const std::size_t base = static_cast<std::size_t>(i) * channels;
            for (int c = 0; c < used; ++c)
                out[c][done + i] =
                    floating_ ? FloatToInt32Sample(doubleFrames_[base + c]) : intFrames_[base + c];
            for (int c = used; c < kDriverInputs; ++c) out[c][done + i] = 0;
        }
        done += static_cast<uint32_t>(got);
        if (got < want) {
            // The end: loop to the start (a file that gives nothing right
            // after a rewind is broken).
            if (got == 0 && rewound) return false;
            if (!Rewind()) return false;
            rewound = got == 0;
        } else {
            rewound = false;
        }
    }
    return true;
}

}  // namespace echolad
