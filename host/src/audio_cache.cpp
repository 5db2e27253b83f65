/*
 * Stores sentence recordings as files in a subfolder of the cache directory. `write` names the
 * file after a sentence id and returns that name; `read` and `remove` take such a bare name inside
 * the folder. The two validators check every input before any path is built, so no call reaches
 * outside the folder. `directory` resolves the folder and creates it when absent on every call.
 */
#include "praxilune/host/audio_cache.hpp"

#include <unistd.h>

#include <cerrno>

#include "file_io.hpp"

namespace praxilune {

// Accepts only a single file name: no '/' or '\\', no "..", no NUL. "a.mp3" passes, while "sub/a"
// and "../a" fail, and so does "a..b", because any ".." is refused.
bool isValidRelativeAudioPath(std::string_view path) {
    return !path.empty() && path.find('/') == std::string_view::npos &&
           path.find('\\') == std::string_view::npos && path.find("..") == std::string_view::npos &&
           path.find('\0') == std::string_view::npos;
}

// Only ASCII letters, digits, '_' and '-' are allowed. So the id followed by ".mp3" is always a
// name that isValidRelativeAudioPath accepts.
bool isValidSentenceId(std::string_view id) {
    if (id.empty()) {
        return false;
    }
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

Result<std::filesystem::path> AudioCache::directory() const {
    Result<std::filesystem::path> cache = directories_.cacheDirectory();
    if (!cache) {
        return cache.failure();
    }
    std::filesystem::path dir = *cache / std::string(kAudioDirectory);
    if (Status created = createDirectories(dir); !created) {
        return created.failure();
    }
    return dir;
}

Result<std::string> AudioCache::write(std::string_view sentenceId,
                                      const std::vector<std::uint8_t>& bytes) const {
    // An empty recording is refused just like a malformed id.
    if (!isValidSentenceId(sentenceId) || bytes.empty()) {
        return fail(kInvalidAudioCachePayload);
    }
    const std::string fileName = std::string(sentenceId) + ".mp3";
    Result<std::filesystem::path> dir = directory();
    if (!dir) {
        return dir.failure();
    }
    std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Written with mode 0644. For example, id "s_12" is stored and answered as "s_12.mp3", the
    // name later given to read or remove.
    if (int error = files::replaceWholeFile(*dir / fileName, content, 0644); error != 0) {
        return fail(files::errorText(error));
    }
    return fileName;
}

Result<std::vector<std::uint8_t>> AudioCache::read(std::string_view relativePath) const {
    if (!isValidRelativeAudioPath(relativePath)) {
        return fail(kInvalidAudioCachePath);
    }
    Result<std::filesystem::path> dir = directory();
    if (!dir) {
        return dir.failure();
    }
    // Reads are capped by kRecordingFileLimit. Unlike the API key, a missing file is a failure
    // here.
    files::ReadOutcome read =
        files::readWholeFile(*dir / std::string(relativePath), files::kRecordingFileLimit);
    if (read.error != 0) {
        return fail(files::errorText(read.error));
    }
    return std::vector<std::uint8_t>(read.content.begin(), read.content.end());
}

Status AudioCache::remove(std::string_view relativePath) const {
    if (!isValidRelativeAudioPath(relativePath)) {
        return fail(kInvalidAudioCachePath);
    }
    Result<std::filesystem::path> dir = directory();
    if (!dir) {
        return dir.failure();
    }
    // unlink, not remove: it refuses directories (EISDIR) instead of
    // deleting an empty one.
    const std::filesystem::path target = *dir / std::string(relativePath);
    // An absent file counts as removed.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
        return fail(files::errorText(errno));
    }
    return Status::success();
}

}  // namespace praxilune
