#pragma once

#include "keywordlistener.h"

#include <QString>

// Streams the microphone to the speech service and turns final transcripts that equal
// a keyword into slide keys; the stop keyword ends the program.
class CustomKeywords : public KeywordListener {
public:
    explicit CustomKeywords(QString next = QStringLiteral("next"),
                            QString previous = QStringLiteral("previous"),
                            QString thankyou = QStringLiteral("thank you"));
    ~CustomKeywords() override;

    void run() override;
    void verify_keywords(const QString& text);

    QString next;
    QString previous;
    QString thankyou;
};

// The factory the keyword window uses by default.
std::unique_ptr<KeywordListener> make_custom_keywords(const QString& next,
                                                      const QString& previous,
                                                      const QString& thankyou);
