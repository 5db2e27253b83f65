// The render state is sent to the page after every keystroke, and for a long
// sentence it holds hundreds of character marks. Building a JSON document
// first costs far more than the keystroke itself, so this writes the text in
// one pass. The output is the same JSON as `to_json(RenderState)` (tests
// compare the two), only with members in declaration order.
#include <unicode/utf8.h>

#include <cstdio>

#include "praxilune/engine/records.hpp"

namespace praxilune {

namespace {

// Streams JSON tokens into a caller-owned string in one pass. `first_` records whether the next
// token is the first in its container, or the value right after a key, and so must not get a
// leading comma. Each begin and each key sets it, and each written value or closing bracket clears
// it.
class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}

    // `separate()` adds a comma when this object follows a sibling. `first_` is then set so the
    // object's first key gets none.
    void beginObject() {
        separate();
        out_.push_back('{');
        first_ = true;
    }
    // There is no `separate()` here, because a comma never comes before a closing bracket.
    // Clearing `first_` makes the next sibling of this object get a comma.
    void endObject() {
        out_.push_back('}');
        first_ = false;
    }
    void beginArray() {
        separate();
        out_.push_back('[');
        first_ = true;
    }
    void endArray() {
        out_.push_back(']');
        first_ = false;
    }
    // `separate()` puts the comma between members. Setting `first_` after the colon keeps the
    // value's own `separate()` from adding a comma, and that value then clears `first_` for the
    // next key.
    void key(std::string_view name) {
        separate();
        quoted(name);
        out_.push_back(':');
        first_ = true;  // the value follows without a comma
    }
    void string(std::string_view text) {
        separate();
        quoted(text);
    }
    void number(long value) {
        separate();
        out_ += std::to_string(value);
    }
    void boolean(bool value) {
        separate();
        out_ += value ? "true" : "false";
    }

  private:
    // A comma goes in only when something already sits in the current container. For example,
    // `key("a")`, `number(1)`, `key("b")` writes `"a":1,"b"`.
    void separate() {
        if (!first_) {
            out_.push_back(',');
        }
        first_ = false;
    }

    // Escapes quotes, backslashes and control characters; anything that is
    // not valid UTF-8 becomes U+FFFD so the output always parses.
    void quoted(std::string_view text) {
        out_.push_back('"');
        const auto* s = reinterpret_cast<const uint8_t*>(text.data());
        // ICU's `U8_NEXT` works on `int32_t` offsets, so the length is narrowed to match.
        const auto length = static_cast<int32_t>(text.size());
        int32_t i = 0;
        while (i < length) {
            const uint8_t byte = s[i];
            // Single-byte ASCII is handled here without ICU. Only quote, backslash and bytes below
            // 0x20 are escaped. 0x7F is copied as is, which JSON allows.
            if (byte < 0x80) {
                ++i;
                switch (byte) {
                    case '"':
                        out_ += "\\\"";
                        break;
                    case '\\':
                        out_ += "\\\\";
                        break;
                    case '\b':
                        out_ += "\\b";
                        break;
                    case '\f':
                        out_ += "\\f";
                        break;
                    case '\n':
                        out_ += "\\n";
                        break;
                    case '\r':
                        out_ += "\\r";
                        break;
                    case '\t':
                        out_ += "\\t";
                        break;
                    default:
                        if (byte < 0x20) {
                            char buffer[8];
                            std::snprintf(buffer, sizeof buffer, "\\u%04x", byte);
                            out_ += buffer;
                        } else {
                            out_.push_back(static_cast<char>(byte));
                        }
                }
                continue;
            }
            // For a lead byte of 0x80 or above, `U8_NEXT` reads one code point and moves `i` past
            // it. On an ill-formed sequence it sets `c` negative and still advances at least one
            // byte, so the loop always progresses.
            const int32_t start = i;
            UChar32 c;
            U8_NEXT(s, i, length, c);
            if (c < 0) {
                // These are the three UTF-8 bytes of U+FFFD. One replacement character is written
                // for each ill-formed sequence that `U8_NEXT` steps over.
                out_ += "\xEF\xBF\xBD";
            } else {
                // A well-formed sequence is copied byte for byte from its start to the new `i`, so
                // it is never re-encoded.
                out_.append(text.data() + start, static_cast<std::size_t>(i - start));
            }
        }
        out_.push_back('"');
    }

    // The Writer only holds a reference. The string passed in must outlive it, and it collects the
    // whole document.
    std::string& out_;
    bool first_ = true;
};

// Writes each mark as `{"char":…,"status":…}`, with the status turned into its name by
// `markStatusName`.
void writeMarks(Writer& w, const std::vector<CharacterMark>& marks) {
    w.beginArray();
    for (const CharacterMark& m : marks) {
        w.beginObject();
        w.key("char");
        w.string(m.ch);
        w.key("status");
        w.string(markStatusName(m.status));
        w.endObject();
    }
    w.endArray();
}

void writeMenu(Writer& w, const std::vector<MenuItem>& menu) {
    w.beginArray();
    for (const MenuItem& m : menu) {
        w.beginObject();
        w.key("number");
        w.number(m.number);
        w.key("label");
        w.string(m.label);
        w.key("action");
        w.string(m.action);
        w.endObject();
    }
    w.endArray();
}

// The `"type"` key is written before the branch. A blank segment then carries a nested `"blank"`
// object, and a text segment carries `"text"`. `activeBlankIndex` follows the segments array.
void writeCloze(Writer& w, const ClozeView& cloze) {
    w.beginObject();
    w.key("segments");
    w.beginArray();
    for (const ClozeSegment& s : cloze.segments) {
        w.beginObject();
        w.key("type");
        if (s.isBlank) {
            w.string("blank");
            w.key("blank");
            w.beginObject();
            w.key("expected");
            w.string(s.blank.expected);
            w.key("input");
            w.string(s.blank.input);
            w.key("solved");
            w.boolean(s.blank.solved);
            w.key("placeholderLength");
            w.number(s.blank.placeholderLength);
            w.endObject();
        } else {
            w.string("text");
            w.key("text");
            w.string(s.text);
        }
        w.endObject();
    }
    w.endArray();
    w.key("activeBlankIndex");
    w.number(cloze.activeBlankIndex);
    w.endObject();
}

// An empty optional leaves the member out entirely instead of writing null.
void writeOptString(Writer& w, std::string_view name, const std::optional<std::string>& v) {
    if (v) {
        w.key(name);
        w.string(*v);
    }
}

}  // namespace

// The reserve is only an estimate, and the string still grows past it if needed. For example, 100
// ghost marks and 100 input marks reserve 256 + 4000 + 4000 = 8256 bytes.
std::string renderStateJson(const RenderState& s) {
    std::string out;
    out.reserve(256 + 40 * (s.ghost ? s.ghost->size() : 0) +
                40 * (s.inputMarks ? s.inputMarks->size() : 0));
    Writer w(out);
    // Members are written in a fixed order. Every optional member is left out when unset.
    // `status`, `sentenceIndex`, `sentenceCount`, `input` and `menu` are always written.
    w.beginObject();
    w.key("status");
    w.string(statusName(s.status));
    if (s.lesson) {
        w.key("lesson");
        w.beginObject();
        w.key("level");
        w.string(s.lesson->level);
        w.key("sublevel");
        w.string(s.lesson->sublevel);
        w.key("title");
        w.string(s.lesson->title);
        w.endObject();
    }
    w.key("sentenceIndex");
    w.number(s.sentenceIndex);
    w.key("sentenceCount");
    w.number(s.sentenceCount);
    w.key("input");
    w.string(s.input);
    w.key("menu");
    writeMenu(w, s.menu);
    writeOptString(w, "message", s.message);
    if (s.stage) {
        w.key("stage");
        w.string(stageName(*s.stage));
    }
    if (s.ghost) {
        w.key("ghost");
        writeMarks(w, *s.ghost);
    }
    if (s.inputMarks) {
        w.key("inputMarks");
        writeMarks(w, *s.inputMarks);
    }
    if (s.cloze) {
        w.key("cloze");
        writeCloze(w, *s.cloze);
    }
    writeOptString(w, "answer", s.answer);
    if (s.stars) {
        w.key("stars");
        w.number(*s.stars);
    }
    writeOptString(w, "syncMessage", s.syncMessage);
    writeOptString(w, "courseSelectView", s.courseSelectView);
    writeOptString(w, "query", s.query);
    // Each book is an object with `number`, `key`, `title` and `courseCount`. The `books` key is
    // left out altogether when there is no list.
    if (s.books) {
        w.key("books");
        w.beginArray();
        for (const BookOption& b : *s.books) {
            w.beginObject();
            w.key("number");
            w.number(b.number);
            w.key("key");
            w.string(b.key);
            w.key("title");
            w.string(b.title);
            w.key("courseCount");
            w.number(b.courseCount);
            w.endObject();
        }
        w.endArray();
    }
    if (s.courses) {
        w.key("courses");
        w.beginArray();
        for (const CourseRow& r : *s.courses) {
            w.beginObject();
            w.key("number");
            w.number(r.number);
            w.key("level");
            w.string(r.level);
            w.key("sublevel");
            w.string(r.sublevel);
            w.key("title");
            w.string(r.title);
            w.key("displayTitle");
            w.string(r.displayTitle);
            w.key("unlocked");
            w.boolean(r.unlocked);
            // A course row's `stars` member appears only when that row has stars.
            if (r.stars) {
                w.key("stars");
                w.number(*r.stars);
            }
            w.endObject();
        }
        w.endArray();
    }
    writeOptString(w, "selectedBookTitle", s.selectedBookTitle);
    if (s.highlight) {
        w.key("highlight");
        w.number(*s.highlight);
    }
    w.endObject();
    return out;
}

}  // namespace praxilune
