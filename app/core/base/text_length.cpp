/*
 * Measures, cuts and trims text, and writes its Han characters as pinyin, with ICU doing the
 * segmentation and transliteration. The UTF-8 overloads convert to QString and count there.
 * Counting clusters and both ways of cutting share forEachGraphemeEnd, whose callback decides when
 * to stop. The ICU objects are built on a thread's first use and reused by its later calls, so a
 * function that needs one can throw StateException when ICU cannot supply it.
 */
#include "core/base/text_length.h"

#include <unicode/brkiter.h>
#include <unicode/translit.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>

#include <memory>

#include "core/base/errors.h"

namespace corvena::text {
namespace {

QString fromUtf8(std::string_view utf8) {
    // Malformed bytes become U+FFFD, so the counts of such input include the replacement
    // characters.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// ICU objects are costly to build and not thread-safe: one of each per thread.
icu::BreakIterator& characterBreaks() {
    // If the initializer throws, the variable stays uninitialized and the thread's next call tries
    // again.
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // The root locale keeps the boundaries independent of the user's language settings.
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !created) {
            throw StateException(std::string("ICU character break iterator unavailable: ") +
                                 u_errorName(status));
        }
        return created;
    }();
    return *iterator;
}

icu::Transliterator& pinyinTransliterator() {
    thread_local const std::unique_ptr<icu::Transliterator> transliterator = [] {
        // Two steps in this order: Han-Latin writes syllables with tone marks, then Latin-ASCII
        // strips the marks, as in 中 to zhōng to zhong.
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> created(
            icu::Transliterator::createInstance("Han-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        if (U_FAILURE(status) || !created) {
            throw StateException(std::string("ICU pinyin transliterator unavailable: ") +
                                 u_errorName(status));
        }
        return created;
    }();
    return *transliterator;
}

icu::UnicodeString readOnlyAlias(const QString& text) {
    // Shares the QString's buffer instead of copying it, so `text` must outlive the alias and stay
    // unchanged meanwhile.
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

// Calls `visit(boundary)` for every grapheme boundary after the start, in
// order, until it returns false.
template <typename Visit>
void forEachGraphemeEnd(const QString& text, Visit visit) {
    if (text.isEmpty()) {
        return;
    }
    // The iterator keeps a reference to `alias` after this returns; every
    // use sets new text first, so it is never read again.
    const icu::UnicodeString alias = readOnlyAlias(text);
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(alias);
    // Position 0 is not reported. For "e", U+0301, "x" the visitor gets 2 and then 3.
    breaks.first();
    for (int32_t end = breaks.next(); end != icu::BreakIterator::DONE; end = breaks.next()) {
        if (!visit(static_cast<qsizetype>(end))) {
            break;
        }
    }
}

bool isHan(char32_t codePoint) {
    UErrorCode status = U_ZERO_ERROR;
    // The left side runs first and fills `status`, so the two tests cannot be swapped.
    return uscript_getScript(static_cast<UChar32>(codePoint), &status) == USCRIPT_HAN && U_SUCCESS(status);
}

QString pinyinOfHanRun(const QString& run) {
    // Unlike readOnlyAlias this copies the units, as transliterate rewrites the string in place.
    icu::UnicodeString converted(reinterpret_cast<const UChar*>(run.utf16()),
                                 static_cast<int32_t>(run.size()));
    pinyinTransliterator().transliterate(converted);
    const QString result(reinterpret_cast<const QChar*>(converted.getBuffer()), converted.length());
    // simplified() trims the ends and reduces inner whitespace to single spaces, leaving the outer
    // spacing to toPinyin.
    return result.toLower().simplified();
}

}  // namespace

qsizetype utf16Units(const QString& text) {
    return text.size();
}

qsizetype utf16Units(std::string_view utf8) {
    return fromUtf8(utf8).size();
}

qsizetype codePoints(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair counts once, so "a" followed by U+1F600 is three units but two code
        // points. An unpaired half counts as one.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        }
        ++count;
    }
    return count;
}

qsizetype codePoints(std::string_view utf8) {
    return codePoints(fromUtf8(utf8));
}

qsizetype graphemeClusters(const QString& text) {
    qsizetype count = 0;
    forEachGraphemeEnd(text, [&count](qsizetype) {
        ++count;
        return true;
    });
    return count;
}

qsizetype graphemeClusters(std::string_view utf8) {
    return graphemeClusters(fromUtf8(utf8));
}

QString leadingGraphemes(const QString& text, qsizetype count) {
    if (count <= 0) {
        return {};
    }
    qsizetype taken = 0;
    // Stays at the full size when the text has fewer than `count` clusters, which returns it
    // whole.
    qsizetype end = text.size();
    forEachGraphemeEnd(text, [&](qsizetype boundary) {
        if (++taken < count) {
            return true;
        }
        end = boundary;
        return false;
    });
    return text.left(end);
}

QString truncateUtf16(const QString& text, qsizetype maxUnits) {
    if (text.size() <= maxUnits) {
        return text;
    }
    // Grows only to boundaries that fit, so a cluster is never split. With maxUnits 2, "a", "e",
    // U+0301 gives "a"; if even the first cluster is too long, the result is empty.
    qsizetype end = 0;
    forEachGraphemeEnd(text, [&](qsizetype boundary) {
        if (boundary > maxUnits) {
            return false;
        }
        end = boundary;
        return true;
    });
    return text.left(end);
}

QString trimmed(const QString& text) {
    // isSpace does not cover U+FEFF, hence the extra test; isBlank uses isSpace alone.
    const auto trims = [](QChar c) { return c.isSpace() || c == QChar(0xFEFF); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && trims(text.at(begin))) {
        ++begin;
    }
    while (end > begin && trims(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

bool isBlank(const QString& text) {
    for (const QChar c : text) {
        if (!c.isSpace()) {
            return false;
        }
    }
    // Empty text counts as blank.
    return true;
}

QString toPinyin(const QString& text) {
    QString result;
    result.reserve(text.size() * 3);
    const auto appendSeparated = [&result](const QString& piece) {
        if (piece.isEmpty()) {
            return;
        }
        // Adds a space only where neither side already has one, so "A 中" does not get a second.
        if (!result.isEmpty() && !result.back().isSpace() && !piece.front().isSpace()) {
            result += u' ';
        }
        result += piece;
    };

    // The text is cut into runs that are wholly Han or wholly not. `runStart` and `inHan` describe
    // the open run, `lastWasHan` the one flushed before it.
    qsizetype runStart = 0;
    bool inHan = false;
    bool lastWasHan = false;
    const auto flush = [&](qsizetype end) {
        const QString run = text.sliced(runStart, end - runStart);
        if (inHan) {
            appendSeparated(pinyinOfHanRun(run));
        } else if (lastWasHan) {
            // Text after a Han run is set apart from the last syllable: "中文abc" gives "zhong wen
            // abc".
            appendSeparated(run);
        } else {
            // Runs alternate, so only a text's opening non-Han run comes here, and it is kept
            // unchanged.
            result += run;
        }
        lastWasHan = inHan;
        runStart = end;
    };

    for (qsizetype i = 0; i < text.size();) {
        char32_t codePoint = text[i].unicode();
        qsizetype width = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text[i], text[i + 1]);
            width = 2;
        }
        const bool han = isHan(codePoint);
        // The first test keeps the initial value of `inHan` from flushing an empty run when the
        // text starts with Han.
        if (i > runStart && han != inHan) {
            flush(i);
        }
        inHan = han;
        i += width;
    }
    // No change of script follows the last run, so it is flushed here; empty text has none.
    if (runStart < text.size()) {
        flush(text.size());
    }
    return result;
}

}  // namespace corvena::text
