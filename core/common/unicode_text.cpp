/*
 * Classifies, converts and trims Unicode text by way of Qt's character tables, working on whole
 * code points so that characters beyond U+FFFF are not split.
 */
#include "core/common/unicode_text.h"

#include <QChar>
#include <QList>
#include <QString>

namespace velkarin {

bool is_unicode_space(char32_t c) {
    return QChar::isSpace(static_cast<char32_t>(c));
}

int unicode_digit_value(char32_t c) {
    // The category is checked first because characters outside Nd, such as superscript two, also
    // have a digit value.
    if (QChar::category(c) != QChar::Number_DecimalDigit)
        return -1;
    return QChar::digitValue(c);
}

std::u32string utf8_to_u32(std::string_view utf8) {
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    const QList<uint> ucs4 = text.toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

std::string u32_to_utf8(std::u32string_view text) {
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

std::u32string trim_unicode(std::u32string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_unicode_space(text[begin]))
        ++begin;
    // For text that is all white space begin has already reached end, so this loop does not run
    // and the result is empty.
    while (end > begin && is_unicode_space(text[end - 1]))
        --end;
    return std::u32string(text.substr(begin, end - begin));
}

std::string trim_unicode(std::string_view utf8) {
    return u32_to_utf8(trim_unicode(utf8_to_u32(utf8)));
}

}  // namespace velkarin
