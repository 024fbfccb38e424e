#include "processing/ReaderCommon.h"

#include <cerrno>

#include "model/Localization.h"
#include "model/StudioError.h"
#include "processing/FFmpegSupport.h"
#include "processing/SourceView.h"

namespace tessoral::AudioIO {

void failMultichannel() {
    throw StudioError(L("Поддерживаются моно и стерео. Сначала сведите многоканальный файл."));
}
void failUnsupported() { throw StudioError(L("Этот формат аудио не поддерживается.")); }
bool systemError(int code) { return code > -4096 && code != AVERROR(ENOMEM) && code != AVERROR(EINVAL); }
std::string reason(int code) {
    return ffmpeg::errorText(code, systemError(code) ? L("ошибка ввода-вывода") : L("файл повреждён или не является аудиофайлом"));
}

// While a file is opened, a refused allocation means a size its header declares beyond any
// audio's (ffmpeg::kMaxAllocation): damage, not a lack of memory. So does an invalid argument:
// the MP3 reader's answer to a frame or tag that runs past the end of the file.
void failOpen(int code) {
    if (code == AVERROR(ENOMEM) || code == AVERROR(EINVAL)) code = AVERROR_INVALIDDATA;
    throw PlatformError(L("Не удалось открыть аудиофайл: {0}", reason(code)));
}

void failRead(int code) {
    throw PlatformError(L("Не удалось прочитать аудиофайл: {0}", reason(code)));
}
void failDecode(int code) {
    throw PlatformError(L("Не удалось декодировать аудиофайл: {0}", reason(code)));
}
int causeOf(int code, const SourceView& source) {
    return code == AVERROR(EIO) && !source.readFailed() ? AVERROR_INVALIDDATA : code;
}
int openCause(int code, const SourceView& source) {
    code = causeOf(code, source);
    return source.cutShort() && !systemError(code) ? AVERROR_EOF : code;
}

}  // namespace tessoral::AudioIO
