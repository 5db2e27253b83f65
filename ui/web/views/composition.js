// Typing through an input method (a Chinese pinyin engine, say). While a
// composition is open the field holds the input method's preedit: the
// letters split into syllables, or a candidate not yet chosen. That is not
// the learner's answer, so none of it reaches the controller and nothing is
// marked right or wrong; the preedit is drawn in a neutral, underlined style.
// When the composition ends, what it committed is sent once, with the number
// of keys that composed it (docs/statistics.md counts them as keystrokes).
//
// The commit's own "input" events still say `isComposing` (WebKitGTK and
// Chromium insert the committed text before "compositionend"; other
// engines insert it after, with an ordinary "input"). So an ended
// composition is sent by a task queued at its end, or by an ordinary
// "input" that comes first; a field whose value is what was last sent
// sends nothing, so no commit is ever sent twice.

// The characters of a preedit that the learner's keys produced: neither the
// white space an input method puts between syllables nor the ideographs of a
// candidate it shows.
const NOT_TYPED = /[\s\p{Ideographic}]/gu;

export function typedCharacters(preedit) {
  return Array.from(String(preedit).replace(NOT_TYPED, "")).length;
}

// A key event that belongs to a composition: the input method consumes it
// (Enter that commits, Escape that cancels, Space that picks a candidate).
// WebKit may report such a key with the code 229 after the composition has
// already ended.
export function composingKey(event) {
  return Boolean(event.isComposing) || event.keyCode === 229;
}

// The marks to draw while a composition is open: the committed text's marks
// as the controller sent them, with the preedit's characters, marked
// "composing", where the composition sits. `over` puts the preedit over the
// marks instead of between them (the copy stage's ghost is the sentence,
// and the typed text lies over it).
export function composingMarks(marks, at, preedit, over = false) {
  const chars = Array.from(preedit).map((char) => ({ char, status: "composing" }));
  if (chars.length === 0) {
    return marks;
  }
  const head = marks.slice(0, at);
  while (head.length < at) {
    head.push({ char: " ", status: "pending" });
  }
  return [...head, ...chars, ...marks.slice(over ? at + chars.length : at)];
}

export class ComposedTyping {
  // `send(value, composedKeys)` gives the controller the field's new value
  // (composedKeys: the keys of the composition that committed it, else 0);
  // `paint()` redraws the field's marks, composing or not.
  constructor(field, { send, paint }) {
    this.field = field;
    this.sendValue = send;
    this.paint = paint;
    this.sent = field.value;  // the answer as the controller has it
    this.composing = false;
    this.start = 0;           // where the composition sits, in characters of `sent`
    this.preedit = "";
    this.keys = 0;            // keys that produced a letter or punctuation in it
    this.typed = 0;           // typed characters in the preedit now
    this.ended = null;        // keys of an ended composition whose text is not sent yet
    this.abandoning = false;  // a composition being cancelled: what it ends with is dropped
    this.timer = null;

    field.addEventListener("compositionstart", () => this.compositionStart());
    field.addEventListener("compositionupdate", (event) => this.compositionUpdate(event.data ?? ""));
    field.addEventListener("compositionend", () => this.compositionEnd());
    field.addEventListener("input", (event) => this.input(event));
    field.addEventListener("blur", () => this.blurred());
    field.addEventListener("keydown", (event) => {
      if (!composingKey(event) && !this.composing) {
        this.abandoning = false; // a fresh key: the cancelled composition is over
      }
    });
  }

  // The marks to draw for `marks`, the committed text's.
  marks(marks, over = false) {
    return this.composing ? composingMarks(marks, this.start, this.preedit, over) : marks;
  }

  compositionStart() {
    if (this.ended !== null) {
      this.flush(); // the last composition's text, before this one begins
    }
    this.abandoning = false;
    this.composing = true;
    const caret = Math.min(this.field.selectionStart ?? this.sent.length, this.sent.length);
    this.start = Array.from(this.sent.slice(0, caret)).length;
    this.preedit = "";
    this.keys = 0;
    this.typed = 0;
  }

  compositionUpdate(preedit) {
    if (!this.composing) {
      // An update without a start: the composition began before this field
      // listened (it was built while one was open).
      this.compositionStart();
    }
    this.preedit = preedit;
    const typed = typedCharacters(preedit);
    if (typed > this.typed) {
      this.keys += typed - this.typed;
    }
    this.typed = typed;
    this.paint();
  }

  // The end of a composition, or of a commit that had none: an input method
  // gives some text (full-width punctuation, say) at once, as a composition
  // that only ends. Either is sent; only a composition's keys are counted.
  compositionEnd() {
    const keys = this.composing ? this.keys : 0;
    this.composing = false;
    this.preedit = "";
    this.keys = 0;
    if (this.abandoning) {
      // The cancelled composition's end: its text goes, the answer stays.
      this.abandoning = false;
      clearTimeout(this.timer);
      this.timer = setTimeout(() => {
        this.timer = null;
        this.restore();
      }, 0);
      return;
    }
    this.ended = (this.ended ?? 0) + keys;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.ended !== null) {
        this.flush();
      }
    }, 0);
  }

  // The field lost its focus (the panel hid, the window lost the keyboard, a
  // click elsewhere) right as a composition ended: the browser ended it
  // because of that, putting the unfinished preedit in the field, syllable
  // spaces and all. That is not a commit: it is cancelled.
  blurred() {
    if (this.ended === null) {
      return;
    }
    this.ended = null;
    clearTimeout(this.timer);
    this.timer = null;
    this.restore();
  }

  input(event) {
    if (this.composing || event.isComposing) {
      return;
    }
    if (this.abandoning) {
      this.restore();
      return;
    }
    this.flush();
  }

  // Sends the field's value if the controller does not have it yet, with
  // the keys of the composition that just ended.
  flush() {
    const keys = this.ended ?? 0;
    this.ended = null;
    if (this.composing || this.field.value === this.sent) {
      this.paint();
      return;
    }
    this.sent = this.field.value;
    this.sendValue(this.sent, keys);
  }

  // Cancels an open composition: nothing of it is sent or counted, and the
  // field goes back to the answer the controller has. The field loses the
  // caret for a moment and gets it back: that is what makes the browser end
  // the composition and the input method drop it (WebKit ends it with the
  // preedit as its text, later; Chromium at once). Setting the value while
  // composing would not do: WebKit's field then takes no more typing from
  // the input method.
  abandon() {
    if (!this.composing) {
      return;
    }
    this.abandoning = true;
    this.composing = false;
    this.preedit = "";
    this.keys = 0;
    this.ended = null;
    if (document.activeElement === this.field) {
      this.field.blur();
      this.field.focus({ preventScroll: true });
    }
    this.paint();
  }

  restore() {
    if (this.field.value !== this.sent) {
      this.field.value = this.sent;
      this.field.setSelectionRange(this.sent.length, this.sent.length);
    }
    this.paint();
  }

  // The field is no longer the answer's: its late events send nothing.
  retire() {
    clearTimeout(this.timer);
    this.timer = null;
    this.ended = null;
    this.sendValue = () => {};
  }
}
