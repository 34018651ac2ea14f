#include "customize.h"

// Placeholder until the custom listener lands.
CustomKeywords::CustomKeywords(QString n, QString p, QString t)
    : next(std::move(n)), previous(std::move(p)), thankyou(std::move(t)) {}
CustomKeywords::~CustomKeywords() = default;
void CustomKeywords::run() {}
void CustomKeywords::verify_keywords(const QString&) {}

std::unique_ptr<KeywordListener> make_custom_keywords(const QString& next,
                                                      const QString& previous,
                                                      const QString& thankyou) {
    return std::make_unique<CustomKeywords>(next, previous, thankyou);
}
