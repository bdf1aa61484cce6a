#include "platform/qt/system_clock.h"

namespace korvex {

double SystemClock::secondsSinceMidnight() const {
    const QTime now = QTime::currentTime();
    return now.msecsSinceStartOfDay() / 1000.0;
}

QDateTime SystemClock::currentDateTime() const {
    // Fixed to the offset of this moment: a local time would take the zone's
    // offset anew at every later reading.
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc());
}

qint64 SystemClock::dayNumber() const {
    return QDate::currentDate().toJulianDay();
}

qint64 SystemClock::monotonicMs() const {
    return m_steady.elapsed();
}

QString SystemClock::dateTimeStamp() const {
    return stampOf(QDateTime::currentDateTime(), QLocale::system());
}

namespace {

// One piece of a QLocale time format: a field (a run of one format letter)
// or the literal text between fields, quotes kept.
struct FormatPiece {
    QString text;
    QChar field;  // the format letter; null for literal text
};

const QString kFieldLetters = QStringLiteral("hHmszaApPt");

QList<FormatPiece> Pieces(QStringView format) {
    QList<FormatPiece> pieces;
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n;) {
        qsizetype j = i + 1;
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) {
            // Up to the closing quote; two quotes stand for one.
            while (j < n) {
                if (format[j] == QLatin1Char('\'')) {
                    if (j + 1 < n && format[j + 1] == QLatin1Char('\'')) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            pieces.append({format.sliced(i, j - i).toString(), QChar()});
        } else if (kFieldLetters.contains(c)) {
            while (j < n && format[j] == c) ++j;
            pieces.append({format.sliced(i, j - i).toString(), c});
        } else {
            while (j < n && format[j] != QLatin1Char('\'') && !kFieldLetters.contains(format[j]))
                ++j;
            pieces.append({format.sliced(i, j - i).toString(), QChar()});
        }
        i = j;
    }
    return pieces;
}

QString Joined(const QList<FormatPiece>& pieces) {
    QString format;
    for (const FormatPiece& piece : pieces) format += piece.text;
    return format.trimmed();
}

bool IsLiteral(const FormatPiece& piece) {
    return piece.field.isNull() && !piece.text.startsWith(QLatin1Char('\''));
}

// The time-zone name goes, with the blank, comma or brackets around it.
QList<FormatPiece> withoutZone(QList<FormatPiece> pieces) {
    for (qsizetype i = 0; i < pieces.size();) {
        if (pieces[i].field != QLatin1Char('t')) {
            ++i;
            continue;
        }
        if (i > 0 && IsLiteral(pieces[i - 1])) {
            QString& before = pieces[i - 1].text;
            while (!before.isEmpty() && QStringView(u" ,([").contains(before.back()))
                before.chop(1);
        }
        if (i + 1 < pieces.size() && IsLiteral(pieces[i + 1])) {
            QString& after = pieces[i + 1].text;
            while (!after.isEmpty() && QStringView(u" )]").contains(after.front()))
                after.remove(0, 1);
        }
        pieces.removeAt(i);
    }
    return pieces;
}

qsizetype FieldIndex(const QList<FormatPiece>& pieces, QStringView letters) {
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].field.isNull() && letters.contains(pieces[i].field)) return i;
    }
    return -1;
}

// Hours, minutes and seconds in this order with nothing but signs between
// them: "H:mm:ss", "H.mm.ss", not "H時mm分ss秒".
bool IsNumeric(const QList<FormatPiece>& pieces) {
    const qsizetype hour = FieldIndex(pieces, u"hH");
    const qsizetype minute = FieldIndex(pieces, u"m");
    const qsizetype second = FieldIndex(pieces, u"s");
    if (hour < 0 || minute <= hour || second <= minute) return false;
    for (qsizetype i = hour + 1; i < second; ++i) {
        if (i == minute) continue;
        if (!pieces[i].field.isNull()) return false;
        for (const QChar c : pieces[i].text) {
            if (c.isLetter()) return false;
        }
    }
    return true;
}

// The short form, which every locale writes in figures, with the seconds
// after its minutes.
QList<FormatPiece> withSeconds(QList<FormatPiece> pieces) {
    if (FieldIndex(pieces, u"s") >= 0) return pieces;
    const qsizetype hour = FieldIndex(pieces, u"hH");
    const qsizetype minute = FieldIndex(pieces, u"m");
    if (hour < 0 || minute <= hour) return pieces;
    const QString separator = minute == hour + 2 && IsLiteral(pieces[hour + 1])
                                  ? pieces[hour + 1].text
                                  : QStringLiteral(":");
    pieces.insert(minute + 1, {QStringLiteral("ss"), QLatin1Char('s')});
    pieces.insert(minute + 1, {separator, QChar()});
    return pieces;
}

// The long time form in figures, without the zone name.
QString numericLongTimeFormat(const QLocale& locale) {
    const QList<FormatPiece> longForm = withoutZone(Pieces(locale.timeFormat(QLocale::LongFormat)));
    if (IsNumeric(longForm)) return Joined(longForm);
    // Written out in words (Japanese 時分秒, Korean 시분초, Thai): as Windows
    // does, the figures of the short form, seconds added.
    const QList<FormatPiece> shortForm =
        withSeconds(withoutZone(Pieces(locale.timeFormat(QLocale::ShortFormat))));
    if (IsNumeric(shortForm)) return Joined(shortForm);
    return QStringLiteral("HH:mm:ss");
}

}  // namespace

QString SystemClock::stampOf(const QDateTime& at, const QLocale& locale) {
    return locale.toString(at.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(at.time(), numericLongTimeFormat(locale));
}

}  // namespace korvex
