// The monitor pane taking arbitrary text: appended as answers come, set
// whole as a check starts, pasted at the caret; with a small capacity, so
// that dropping the oldest lines happens often.
//
// Input: one byte of flags (bits 0-1: the capacity; bit 2: the pane is
// shown and painted), one byte that seeds the cuts, then the text: a byte
// below 80 is that ASCII character, 80-8F one of the characters a text
// document treats as special, 90-FF with the next byte a UTF-16 code unit
// from U+0100 up.

#include <QApplication>
#include <QTextDocument>

#include "fuzz_input.h"
#include "fuzz_widgets.h"
#include "ui/exact_text_edit.h"
#include "ui/widget_multi_line_box.h"

using namespace korvex::fuzz;

namespace {

// ---- The pane as the main window makes it.
using Pane = korvex::ExactTextEdit;
using PaneBox = korvex::WidgetMultiLineBox;
const QString kNotice = QStringLiteral("（表示できる量を超えたため、古い受信内容を消去しました）");
constexpr qsizetype kCapacities[] = {0, 600, 2000, 5000};
// ----

const char16_t kSpecial[16] = {u'\u2029', u'\uFDD0', u'\uFDD1', u'\u2028', u'\xA0',   u'\uFFFD',
                               u'\0',     u'\u200B', u'\uFEFF', u'\u3000', u'\u3042', u'\x85',
                               u'\v',     u'\f',     0xD83D,    0xDE00};

QString textOf(Reader& input) {
    QString text;
    while (!input.atEnd()) {
        const quint8 b = input.byte();
        if (b < 0x80) {
            text += QChar(b);
        } else if (b < 0x90) {
            text += QChar(kSpecial[b - 0x80]);
        } else {
            text += QChar(char16_t(0x100 + ((b - 0x90) << 8 | input.byte())));
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    korvex::fuzz::startWidgets("fuzz_monitor_pane");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader input(data, size);
    const quint8 flags = input.byte();
    Cuts cuts(input.byte());
    const QString text = textOf(input);
    const qsizetype capacity = kCapacities[flags & 3];
    const bool shown = flags & 4;

    Pane pane;
    pane.setCapacity(capacity, kNotice);
    auto* box = new PaneBox(&pane);  // owned by the pane
    if (shown) pane.show();

    // What the pane is to hold: all that was given since it was last set.
    QString given;
    bool caretAtEnd = true;
    for (qsizetype at = 0; at < text.size();) {
        const QString piece = text.mid(at, cuts.length(text.size() - at));
        at += piece.size();
        const quint32 op = cuts.next() % 16;
        if (op == 0) {
            box->setText(piece);
            given = piece;
            caretAtEnd = piece.isEmpty();
        } else if (op == 1 && caretAtEnd) {
            pane.insertExact(piece);
            given += piece;
        } else {
            box->appendAtEnd(piece);
            given += piece;
            caretAtEnd = true;
            if (capacity > 0) {
                check(pane.document()->characterCount() <= capacity + kNotice.size() + 1,
                      "the pane holds more than its capacity",
                      QString::number(pane.document()->characterCount()));
            }
        }
        if (cuts.oneIn(8) || at == text.size()) {
            const QString held = box->text();
            if (held == given) continue;
            // Only the oldest text may have gone, and then the notice says so.
            const QString head = kNotice + QStringLiteral("\r\n");
            check(capacity > 0, "the pane gives back other text than it was given");
            check(held.startsWith(head), "older text dropped without the notice");
            check(given.endsWith(QStringView(held).sliced(head.size())),
                  "the kept text is not the newest given");
        }
        if (shown && cuts.oneIn(4)) QCoreApplication::processEvents();
    }
    if (shown) QCoreApplication::processEvents();
    return 0;
}
