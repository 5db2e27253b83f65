// The headless front end: the same messages the pages send, as JSON lines.
//
// Each input line is one JSON object:
//   {"invoke": NAME, "args": {...}, "id": ANY}  route a message (args and id optional)
//   {"advance": MS}                            move the virtual clock, firing due timers
//                                              (at most 8.64e15 ms in all)
//   {"press": ACCELERATOR}                     press (and release) a hot key
//   {"takeHotkey": ACCELERATOR}                another program holds this hot key
//   {"menu": ENTRY_ID}                         choose a status-bar menu entry
//   {"clickTray": "left" | "right" | "middle"} click the status-bar icon
//   {"close": LABEL}                           the window's close button
//   {"chooseFiles": [PATH, ...] | null}        answer the open file chooser (null cancels)
//   {"confirm": true | false}                  answer the open confirmation dialog
//   {"inspect": true}                          print the shell's state
//   {"audioEnds": true}                        the recording playing reaches its end
// Output lines:
//   {"reply": NAME, "id": ANY, "ok": VALUE}    a message completed ("id" only when given)
//   {"reply": NAME, "id": ANY, "error": TEXT}
//   {"event": NAME, "target": LABEL | null, "payload": ...}   an event sent to pages
//   {"shell": {...}}                           the answer to "inspect"
//   {"dialog": {...}}                          the app opened a file chooser or a question
//   {"error": TEXT}                            a line that could not be used
// A reply whose result is a secret (the API key) shows "ok": "***" with
// "redacted": true instead of the value.
//
// After each line the driver runs posted work until none is left (background
// work runs inline on the ManualLoop), so every reply that does not wait for
// a timer is printed before the next line is read, and output is
// deterministic. A reply that waits for a timer prints when "advance" reaches
// it. The format is documented in docs/headless.md.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string_view>

#include "praxilune/base/loop.hpp"
#include "praxilune/host/fake/fake_shell.hpp"
#include "praxilune/host/message_router.hpp"

namespace praxilune {

class HeadlessDriver {
  public:
    // All must outlive the driver; it takes over the shell's event listener.
    HeadlessDriver(ManualLoop& loop, FakeShell& shell, const MessageRouter& router,
                   std::ostream& out);

    // Handles one input line, then runs posted work until none is left.
    // Blank lines are skipped.
    void handleLine(std::string_view line);

    // What {"audioEnds": true} does: the front end's recording player says
    // its recording played to the end. Without one the line is an error.
    void setAudioEnds(std::function<void()> ends) { audioEnds_ = std::move(ends); }

    // Reads lines until the end of input or until the application asks to
    // quit. Gives the exit code: the quit code, or 0 at the end of input.
    int run(std::istream& in);

  private:
    void invoke(const Json& line);
    void printReply(const std::string& name, const Json* id, const Reply& reply);
    void printError(const std::string& text);
    void print(const nlohmann::ordered_json& line);

    ManualLoop& loop_;
    FakeShell& shell_;
    const MessageRouter& router_;
    std::ostream& out_;
    std::int64_t advanced_ = 0;  // what "advance" lines moved the clock in all
    std::function<void()> audioEnds_;
};

}  // namespace praxilune
