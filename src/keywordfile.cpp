#include "keywordfile.h"

#include "failure.h"

#include <QFile>
#include <QRegularExpression>

namespace {
const QLatin1String MAGIC("vocadeck-keyword 1");

[[noreturn]] void malformed(const QString& path, int line, const QString& what) {
    throw Failure(QStringLiteral("keyword file %1, line %2: %3").arg(path).arg(line).arg(what));
}

double number(const QString& path, int line, const QString& key, const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok)
        malformed(path, line, QStringLiteral("%1 is not a number: \"%2\"").arg(key, text));
    return value;
}
} // namespace

KeywordFile read_keyword_file(const QString& path) {
    QFile file(path);
    if (!file.exists())
        throw Failure(QStringLiteral("keyword file %1 is missing").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(
            QStringLiteral("keyword file %1 cannot be read: %2").arg(path, file.errorString()));
    if (file.size() > 64 * 1024)
        throw Failure(
            QStringLiteral("keyword file %1 is too large to be a keyword file").arg(path));

    const QString text = QString::fromUtf8(file.readAll());
    KeywordFile result;
    result.path = path;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    static const QRegularExpression word_shape(QStringLiteral("^[a-z][a-z']*$"));
    // The phone set of the US English acoustic model.
    static const QStringList phone_set =
        QStringLiteral(
            "AA AE AH AO AW AY B CH D DH EH ER EY F G HH IH IY JH K L M N NG OW OY P R S SH T TH "
            "UH UW V W Y Z ZH")
            .split(QLatin1Char(' '));
    bool seen_magic = false;
    bool seen_threshold = false;
    int number_of_line = 0;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        ++number_of_line;
        const QString line = raw.section(QLatin1Char('#'), 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        if (!seen_magic) {
            if (line.split(blanks).join(QLatin1Char(' ')) != MAGIC)
                malformed(path, number_of_line,
                          QStringLiteral("expected \"%1\" before anything else").arg(MAGIC));
            seen_magic = true;
            continue;
        }
        QStringList fields = line.split(blanks);
        const QString key = fields.takeFirst();
        if (key == QLatin1String("phrase")) {
            if (!result.phrase.isEmpty())
                malformed(path, number_of_line, QStringLiteral("phrase given twice"));
            if (fields.isEmpty())
                malformed(path, number_of_line, QStringLiteral("phrase has no words"));
            for (const QString& w : fields)
                if (!word_shape.match(w).hasMatch())
                    malformed(path, number_of_line,
                              QStringLiteral("\"%1\" is not a lower-case word").arg(w));
            result.phrase = fields;
        } else if (key == QLatin1String("pronounce")) {
            if (fields.size() < 2)
                malformed(path, number_of_line,
                          QStringLiteral("pronounce needs a word and its phones"));
            KeywordFile::Pronunciation p;
            p.word = fields.takeFirst();
            if (!word_shape.match(p.word).hasMatch())
                malformed(path, number_of_line,
                          QStringLiteral("\"%1\" is not a lower-case word").arg(p.word));
            for (const QString& ph : fields)
                if (!phone_set.contains(ph))
                    malformed(path, number_of_line,
                              QStringLiteral("\"%1\" is not a phone symbol").arg(ph));
            p.phones = fields;
            result.pronunciations.push_back(p);
        } else if (key == QLatin1String("compete")) {
            if (fields.isEmpty())
                malformed(path, number_of_line, QStringLiteral("compete needs words"));
            for (const QString& w : fields)
                if (!word_shape.match(w).hasMatch())
                    malformed(path, number_of_line,
                              QStringLiteral("\"%1\" is not a lower-case word").arg(w));
            result.competitors += fields;
        } else if (key == QLatin1String("threshold") || key == QLatin1String("duration")) {
            if (key == QLatin1String("threshold")) {
                if (fields.size() != 1)
                    malformed(path, number_of_line, QStringLiteral("threshold takes one number"));
                result.threshold = number(path, number_of_line, key, fields[0]);
                seen_threshold = true;
            } else {
                if (fields.size() != 2)
                    malformed(path, number_of_line,
                              QStringLiteral("duration takes two numbers (seconds)"));
                result.min_seconds = number(path, number_of_line, key, fields[0]);
                result.max_seconds = number(path, number_of_line, key, fields[1]);
                if (result.min_seconds < 0 || result.max_seconds <= result.min_seconds ||
                    result.max_seconds > 5)
                    malformed(path, number_of_line,
                              QStringLiteral("duration must be 0 <= shortest < longest <= 5"));
            }
        } else {
            malformed(path, number_of_line, QStringLiteral("unknown entry \"%1\"").arg(key));
        }
    }
    if (!seen_magic)
        throw Failure(QStringLiteral("keyword file %1 is empty").arg(path));
    if (result.phrase.isEmpty())
        throw Failure(QStringLiteral("keyword file %1 names no phrase").arg(path));
    if (!seen_threshold)
        throw Failure(QStringLiteral("keyword file %1 gives no threshold").arg(path));
    for (const auto& p : result.pronunciations)
        if (!result.phrase.contains(p.word))
            throw Failure(
                QStringLiteral("keyword file %1: pronounced word \"%2\" is not in the phrase")
                    .arg(path, p.word));
    return result;
}
