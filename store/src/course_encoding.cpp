// Course files as spreadsheets save them: which encoding a file's bytes are
// in, and its text as UTF-8. A spreadsheet on a Chinese system saves "CSV"
// in the system's code page (GBK) and "Unicode text" as UTF-16 with a byte
// order mark; reading either as UTF-8 would store every Chinese character
// as U+FFFD.
#include <unicode/ucnv.h>

#include <memory>

#include "praxilune/engine/white_space.hpp"
#include "praxilune/store/custom_course.hpp"

namespace praxilune {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
constexpr char32_t kReplacementCharacter = 0xFFFD;

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// UTF-16 after its byte order mark. A surrogate without its partner reads
// as U+FFFD, and the first one is noted so the file is refused.
void readUtf16(std::string_view body, bool bigEndian, CourseText& out) {
    if (body.size() % 2 != 0) {
        throw CustomCourseError(std::string(kCsvOddUtf16));
    }
    auto unit = [&](std::size_t k) -> char32_t {
        const auto hi = static_cast<unsigned char>(body[bigEndian ? k : k + 1]);
        const auto lo = static_cast<unsigned char>(body[bigEndian ? k + 1 : k]);
        return static_cast<char32_t>(hi << 8 | lo);
    };
    out.text.reserve(body.size() * 3 / 2);
    for (std::size_t k = 0; k < body.size(); k += 2) {
        char32_t c = unit(k);
        if (c >= 0xD800 && c <= 0xDBFF && k + 2 < body.size()) {
            const char32_t low = unit(k + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out.text, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                k += 2;
                continue;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (!out.firstReplaced) {
                out.firstReplaced = out.text.size();
            }
            c = kReplacementCharacter;
        }
        appendUtf8(out.text, c);
    }
}

// A UTF-16 file is tab-separated when its header row (its first line that is
// not blank) holds a tab and no comma: spreadsheets save "Unicode text" so.
char separatorOf(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        if (!trimWhiteSpace(line).empty()) {
            return line.find('\t') != std::string_view::npos &&
                           line.find(',') == std::string_view::npos
                       ? '\t'
                       : ',';
        }
        start = end + 1;
    }
    return ',';
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// The text of `bytes` when every byte of it is valid GB18030, through ICU's
// converter (which stops at the first byte sequence it cannot read).
std::optional<std::string> readGb18030(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open("GB18030", &status));
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // Each character grows by at most half: two bytes become at most three,
    // one and four stay as long.
    std::string text(bytes.size() + bytes.size() / 2 + 4, '\0');
    const int32_t length = ucnv_toAlgorithmic(UCNV_UTF8, converter.get(), text.data(),
                                              static_cast<int32_t>(text.size()), bytes.data(),
                                              static_cast<int32_t>(bytes.size()), &status);
    // A stop, a sequence cut short at the end, or (never, by the bound above)
    // a full buffer: not GB18030.
    if (U_FAILURE(status) || length < 0 || length > static_cast<int32_t>(text.size())) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Whether valid GB18030 uses the four-byte form of a character (second byte
// a digit), which GBK lacks.
bool usesFourByteForm(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        if (i + 1 < bytes.size() && bytes[i + 1] >= '0' && bytes[i + 1] <= '9') {
            return true;
        }
        i += 2;
    }
    return false;
}

}  // namespace

std::string_view courseEncodingName(CourseEncoding encoding) {
    switch (encoding) {
        case CourseEncoding::Utf8:
            return "UTF-8";
        case CourseEncoding::Utf16LE:
        case CourseEncoding::Utf16BE:
            return "UTF-16";
        case CourseEncoding::Gbk:
            return "GBK";
        case CourseEncoding::Gb18030:
            return "GB18030";
    }
    return "UTF-8";
}

CourseText decodeCourseText(std::string_view bytes) {
    CourseText out;
    const bool littleEndian = bytes.starts_with(kUtf16LeMark);
    if (littleEndian || bytes.starts_with(kUtf16BeMark)) {
        out.encoding = littleEndian ? CourseEncoding::Utf16LE : CourseEncoding::Utf16BE;
        readUtf16(bytes.substr(2), !littleEndian, out);
        if (out.text.find('\0') != std::string::npos) {
            throw CustomCourseError(std::string(kCsvHasNul));
        }
        out.separator = separatorOf(out.text);
        return out;
    }
    // A NUL is no part of any text: it would cut messages and sentences
    // short, and it marks a file saved as UTF-16 without its mark.
    if (bytes.find('\0') != std::string_view::npos) {
        throw CustomCourseError(std::string(kCsvHasNul));
    }
    const bool marked = bytes.starts_with(kUtf8Mark);
    const std::string_view body = marked ? bytes.substr(kUtf8Mark.size()) : bytes;
    if (isValidUtf8(body)) {
        out.text.assign(body);
        return out;
    }
    if (!marked) {
        if (std::optional<std::string> text = readGb18030(bytes)) {
            out.text = std::move(*text);
            out.encoding = usesFourByteForm(bytes) ? CourseEncoding::Gb18030 : CourseEncoding::Gbk;
            return out;
        }
    }
    // Read in no encoding: as UTF-8, each broken sequence one U+FFFD. Every
    // byte before the first broken sequence is valid, so its offset is the
    // same in the text.
    out.text = decodeUtf8Lossy(body);
    for (std::size_t i = 0; i < body.size();) {
        const Utf8Sequence sequence = utf8SequenceAt(body, i);
        if (!sequence.wellFormed) {
            out.firstReplaced = i;
            break;
        }
        i += sequence.length;
    }
    return out;
}

}  // namespace praxilune
