#include "core/local/spotter.h"

#include <QTest>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace {
constexpr int HOP = FrontEnd::HOP;

// Each 80 ms becomes one embedding whose first value is the mean sample over 1000: a
// "code" the head below reads as a class, while the sound's loudness is the samples'.
class CodeFrontEnd : public FrontEnd {
public:
    void push(std::span<const std::int16_t> samples, std::vector<Embedding>* out) override {
        for (const std::int16_t s : samples) {
            m_sum += s;
            if (++m_count < HOP)
                continue;
            Embedding e{};
            e[0] = static_cast<float>(m_sum / HOP / 1000.0);
            out->push_back(e);
            m_sum = 0;
            m_count = 0;
        }
    }
    void reset() override {
        m_sum = 0;
        m_count = 0;
    }
    QString checksum() const override { return QStringLiteral("code"); }

private:
    double m_sum = 0;
    int m_count = 0;
};

// Reads the newest embedding's code x: class k scores highest at x = k (0 other, 1-3 the
// words), its logit -20 |x - k| built from the hinges relu(x - j).
WordHead code_head() {
    WordHead h;
    h.hidden = 4;
    h.mean.assign(FrontEnd::DIM, 0.0f);
    h.scale.assign(FrontEnd::DIM, 1.0f);
    h.w1.assign(static_cast<std::size_t>(h.hidden * WordHead::INPUT), 0.0f);
    h.b1 = {0.0f, -1.0f, -2.0f, -3.0f};
    const int newest = (WordHead::CONTEXT - 1) * FrontEnd::DIM;
    for (int j = 0; j < h.hidden; ++j)
        h.w1[static_cast<std::size_t>(j * WordHead::INPUT + newest)] = 1.0f;
    h.w2.assign(static_cast<std::size_t>(WordHead::CLASSES * h.hidden), 0.0f);
    h.b2.resize(WordHead::CLASSES);
    for (int k = 0; k < WordHead::CLASSES; ++k) {
        h.w2[static_cast<std::size_t>(k * h.hidden)] += 20.0f;
        h.w2[static_cast<std::size_t>(k * h.hidden + k)] -= 40.0f;
        h.b2[static_cast<std::size_t>(k)] = -20.0f * float(k);
    }
    h.threshold = {0.5f, 0.5f, 0.5f};
    return h;
}

// Sound made of 80 ms pieces: a code (the mean sample over 1000), or speech that says no
// word (loud, its mean zero).
struct Piece {
    double code;
    int hops;
    bool speech = false;
};
using Pieces = std::vector<Piece>;
std::vector<std::int16_t> sound(const Pieces& pieces) {
    std::vector<std::int16_t> out;
    for (const Piece& p : pieces)
        for (int i = 0; i < p.hops * HOP; ++i)
            out.push_back(p.speech ? static_cast<std::int16_t>(i % 2 ? 3000 : -3000)
                                   : static_cast<std::int16_t>(p.code * 1000));
    return out;
}
// The code head with a threshold of 0.9, and a word it scores 0.69: one it is unsure of.
WordHead strict_head() {
    WordHead h = code_head();
    h.threshold = {0.9f, 0.9f, 0.9f};
    return h;
}
std::vector<std::int16_t> unsure_word() {
    return sound({{0, 20}, {1.52, 3}, {0, 12}});
}

// A check that hears the first candidate whenever its sound holds a word's code, and
// counts the word's samples in each sound it is given.
struct HearsCode : SecondOpinion {
    mutable std::vector<int> heard;
    mutable std::vector<double> floors; // the first candidate's, each time
    mutable std::vector<int> positions;
    int which(std::span<const std::int16_t> sound, std::span<const int> words,
              std::span<const double> floor, int starts) const override {
        floors.push_back(floor.front());
        positions.push_back(starts);
        heard.push_back(static_cast<int>(
            std::count_if(sound.begin(), sound.end(), [](std::int16_t s) { return s > 0; })));
        return heard.back() > 0 ? words.front() : -1;
    }
};

// A check that turns down every word the head proposes and hears `word` in what is said
// alone: in a room the head takes one word for another.
struct HearsAlone : SecondOpinion {
    int word = 2;
    mutable std::vector<std::vector<int>> asked; // the candidates, each time
    int which(std::span<const std::int16_t>, std::span<const int> words, std::span<const double>,
              int starts) const override {
        asked.emplace_back(words.begin(), words.end());
        return starts == 1 ? word : -1;
    }
};
} // namespace

Q_DECLARE_METATYPE(Pieces)

// The spotter's decision: a word fires once, after its pause, and the word the windows
// heard best is the one that fires.
class TestSpotter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decides_data() {
        QTest::addColumn<Pieces>("pieces");
        QTest::addColumn<int>("word"); // the word that fires, or -1 for none
        QTest::addColumn<int>("times");
        QTest::newRow("alone") << Pieces{{0, 20}, {2, 3}, {0, 12}} << 1 << 1;
        QTest::newRow("inside a sentence")
            << Pieces{{0, 20}, {2, 3}, {0, 12, true}, {0, 4}} << -1 << 0;
        // "go ba-" heard first as one word, then better as another: the better one fires.
        QTest::newRow("heard better later") << Pieces{{0, 20}, {2.3, 1}, {3, 2}, {0, 12}} << 2 << 1;
        // "next slide, please": scoring again within the second, still up once it passed.
        QTest::newRow("a phrase scoring again")
            << Pieces{{0, 20}, {1, 3}, {0, 5}, {1, 8}, {0, 12}} << 0 << 1;
        QTest::newRow("said twice, apart")
            << Pieces{{0, 20}, {1, 3}, {0, 30}, {1, 3}, {0, 12}} << 0 << 2;
    }
    void decides() {
        QFETCH(Pieces, pieces);
        QFETCH(int, word);
        QFETCH(int, times);
        WordSpotter spotter(code_head(), std::make_unique<CodeFrontEnd>());
        spotter.process(sound(pieces));
        const auto& fired = spotter.fired();
        if (word < 0) {
            QVERIFY(fired.empty());
            return;
        }
        QCOMPARE(fired.size(), static_cast<std::size_t>(times));
        for (const auto& [w, at] : fired)
            QCOMPARE(w, word);
        // The key comes after the pause, not at the word.
        long long word_end = 0;
        for (const Piece& p : pieces) {
            word_end += p.hops * HOP;
            if (p.code > 0)
                break;
        }
        QVERIFY(fired.front().second >= word_end + PauseRule{}.quiet_ms * 16);
    }

    // With a check that hears none of the words (the small random model of
    // tests/fixtures/whisper), a word that fires is turned down, once, and sends nothing.
    void the_check_decides_last() {
        const auto check = std::make_shared<const WordCheck>(
            QStringLiteral(VOCADECK_FIXTURE_DIR "/whisper"),
            std::array<QString, 3>{QStringLiteral("forward"), QStringLiteral("go back"),
                                   QStringLiteral("that's all")});
        WordSpotter spotter(code_head(), std::make_unique<CodeFrontEnd>(), PauseRule{}, check);
        QCOMPARE(spotter.process(sound({{0, 20}, {2, 3}, {0, 12}})), -1);
        QVERIFY(spotter.fired().empty());
        QCOMPARE(spotter.refused().size(), std::size_t(1));
        QCOMPARE(spotter.refused().front().first, 1);

        // A word the head is unsure of (0.69 against its own 0.9) is left to the check; with
        // no check it is not proposed at all.
        WordSpotter checked(strict_head(), std::make_unique<CodeFrontEnd>(), PauseRule{}, check);
        checked.process(unsure_word());
        QCOMPARE(checked.refused().size(), std::size_t(1));
        QCOMPARE(checked.refused().front().first, 1);
        WordSpotter unchecked(strict_head(), std::make_unique<CodeFrontEnd>());
        unchecked.process(unsure_word());
        QVERIFY(unchecked.fired().empty());
        QVERIFY(unchecked.peaks()[1] > 0.6f && unchecked.peaks()[1] < 0.9f);
    }

    // What sent a key is not heard again: a word said twice 1.2 s apart reaches the check
    // twice, and the second time without the first word in its sound.
    void the_check_hears_each_word_once() {
        const auto check = std::make_shared<HearsCode>();
        WordSpotter spotter(code_head(), std::make_unique<CodeFrontEnd>(), PauseRule{}, check);
        spotter.process(sound({{0, 20}, {1, 3}, {0, 15}, {1, 3}, {0, 12}}));
        QCOMPARE(spotter.fired().size(), std::size_t(2));
        QCOMPARE(check->heard, (std::vector<int>{3 * HOP, 3 * HOP}));
        QCOMPARE(check->floors, (std::vector<double>{WordCheck::THRESHOLD, WordCheck::THRESHOLD}));

        // A word the head was unsure of must sound clearer to the check.
        const auto unsure = std::make_shared<HearsCode>();
        WordSpotter asks(strict_head(), std::make_unique<CodeFrontEnd>(), PauseRule{}, unsure);
        asks.process(unsure_word());
        QCOMPARE(unsure->floors, std::vector<double>{WordSpotter::UNSURE_FLOOR});
    }

    // What is said alone between pauses reaches the check even when the head hears no word
    // in it (loud sound whose code is "other"): the check then hears it alone, once.
    void the_check_hears_what_is_said_alone_data() {
        QTest::addColumn<Pieces>("pieces");
        QTest::addColumn<int>("asked"); // how often the check is asked
        QTest::newRow("a word alone") << Pieces{{0, 20}, {0, 5, true}, {0, 12}} << 1;
        QTest::newRow("twice") << Pieces{{0, 20}, {0, 5, true}, {0, 12}, {0, 5, true}, {0, 12}}
                               << 2;
        QTest::newRow("a click") << Pieces{{0, 20}, {0, 1, true}, {0, 12}} << 0;
        QTest::newRow("a sentence") << Pieces{{0, 20}, {0, 40, true}, {0, 12}} << 0;
        // The head's own word went to the check already.
        QTest::newRow("a word the head heard") << Pieces{{0, 20}, {2, 3}, {0, 12}} << 1;
    }
    void the_check_hears_what_is_said_alone() {
        QFETCH(Pieces, pieces);
        QFETCH(int, asked);
        const auto check = std::make_shared<HearsCode>();
        WordSpotter spotter(code_head(), std::make_unique<CodeFrontEnd>(), PauseRule{}, check);
        // As a microphone gives it, 80 ms at a time.
        const std::vector<std::int16_t> all = sound(pieces);
        for (std::size_t i = 0; i < all.size(); i += HOP)
            spotter.process(std::span(all).subspan(i, std::min<std::size_t>(HOP, all.size() - i)));
        QCOMPARE(check->heard.size(), static_cast<std::size_t>(asked));
        QCOMPARE(spotter.fired().size(), static_cast<std::size_t>(asked));
        if (asked == 0)
            return;
        if (pieces[1].code > 0) {
            QCOMPARE(check->positions.front(), WordCheck::POSITIONS);
            return;
        }
        // The stretch and nothing of what sent the last key, heard as the word alone.
        QCOMPARE(check->heard, std::vector<int>(static_cast<std::size_t>(asked), 5 * HOP / 2));
        QCOMPARE(check->floors.front(), WordSpotter::ALONE_FLOOR);
        QCOMPARE(check->positions.front(), 1);
    }

    // The head heard "go back" where "that's all" was said, and the check turned it down:
    // the stretch is heard again for every word, and its key is the word the check heard.
    void a_word_turned_down_is_heard_alone() {
        const auto check = std::make_shared<HearsAlone>();
        WordSpotter spotter(code_head(), std::make_unique<CodeFrontEnd>(), PauseRule{}, check);
        const std::vector<std::int16_t> all = sound({{0, 20}, {2, 3}, {0, 12}});
        for (std::size_t i = 0; i < all.size(); i += HOP)
            spotter.process(std::span(all).subspan(i, std::min<std::size_t>(HOP, all.size() - i)));
        QCOMPARE(check->asked, (std::vector<std::vector<int>>{{1}, {0, 1, 2}}));
        QCOMPARE(spotter.fired().size(), std::size_t{1});
        QCOMPARE(spotter.fired().front().first, 2);
    }
};

QTEST_GUILESS_MAIN(TestSpotter)
#include "test_spotter.moc"
