#include "core/listening/keywordfile.h"

#include "core/base/failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

bool uses_sphinx(KeywordFile::Detector d) {
    return d != KeywordFile::Detector::Learned;
}
bool uses_network(KeywordFile::Detector d) {
    return d != KeywordFile::Detector::Sphinx;
}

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
    bool seen_score = false;
    bool seen_confirm = false;
    bool seen_detector = false;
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
        } else if (key == QLatin1String("detector")) {
            if (seen_detector)
                malformed(path, number_of_line, QStringLiteral("detector given twice"));
            seen_detector = true;
            const QString kind = fields.value(0);
            if (kind == QLatin1String("sphinx") && fields.size() == 1) {
                result.detector = KeywordFile::Detector::Sphinx;
            } else if ((kind == QLatin1String("learned") ||
                        kind == QLatin1String("learned+sphinx")) &&
                       fields.size() == 2) {
                result.detector = kind == QLatin1String("learned")
                                      ? KeywordFile::Detector::Learned
                                      : KeywordFile::Detector::LearnedSphinx;
                // A bare file name: the weights sit beside the keyword file.
                static const QRegularExpression plain_name(
                    QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
                if (!plain_name.match(fields[1]).hasMatch())
                    malformed(path, number_of_line,
                              QStringLiteral("the weights file \"%1\" must be a plain file name")
                                  .arg(fields[1]));
                result.weights = QFileInfo(path).dir().filePath(fields[1]);
            } else {
                malformed(path, number_of_line,
                          QStringLiteral("detector must be \"sphinx\", \"learned FILE\" or "
                                         "\"learned+sphinx FILE\""));
            }
        } else if (key == QLatin1String("confirm")) {
            if (fields.size() != 1)
                malformed(path, number_of_line, QStringLiteral("confirm takes one number"));
            result.confirm = number(path, number_of_line, key, fields[0]);
            seen_confirm = true;
        } else if (key == QLatin1String("score")) {
            if (fields.size() != 1)
                malformed(path, number_of_line, QStringLiteral("score takes one number"));
            result.score = number(path, number_of_line, key, fields[0]);
            if (!(result.score > 0 && result.score < 1))
                malformed(path, number_of_line, QStringLiteral("score must be between 0 and 1"));
            seen_score = true;
        } else {
            malformed(path, number_of_line, QStringLiteral("unknown entry \"%1\"").arg(key));
        }
    }
    if (!seen_magic)
        throw Failure(QStringLiteral("keyword file %1 is empty").arg(path));
    if (result.phrase.isEmpty())
        throw Failure(QStringLiteral("keyword file %1 names no phrase").arg(path));
    if (!seen_threshold && uses_sphinx(result.detector))
        throw Failure(QStringLiteral("keyword file %1 gives no threshold").arg(path));
    if (!seen_confirm)
        result.confirm = result.threshold;
    if (!seen_score && uses_network(result.detector))
        throw Failure(QStringLiteral("keyword file %1 gives no score for its detector").arg(path));
    for (const auto& p : result.pronunciations)
        if (!result.phrase.contains(p.word))
            throw Failure(
                QStringLiteral("keyword file %1: pronounced word \"%2\" is not in the phrase")
                    .arg(path, p.word));
    return result;
}
