#pragma once
// Answers qsTr() in the windows from the interface language's table: every text is its Chinese
// key, so the lookup needs no context.

#include <QTranslator>

namespace kx {

class L10nTranslator final : public QTranslator {
  public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override { return false; }
};

}  // namespace kx
