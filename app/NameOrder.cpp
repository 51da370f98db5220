// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/NameOrder.hpp"

#include <QCollatorSortKey>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <numeric>
#include <thread>

namespace cloakbox {

NameOrder::NameOrder() {
    QLocale locale;
    // The C locale is replaced by United States English, which orders numbers by their value.
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    collator_ = QCollator(locale);
    // Numeric mode puts f2 before f10, case is ignored, and punctuation is compared rather than
    // skipped.
    collator_.setNumericMode(true);
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    collator_.setIgnorePunctuation(false);
}

bool NameOrder::Less(const QString& aText, const QByteArray& a, const QString& bText, const QByteArray& b) const {
    const int c = collator_.compare(aText, bText);
    // Names the collator finds equal go by their bytes: "A.txt" (0x41) before "a.txt" (0x61).
    return c != 0 ? c < 0 : a < b;
}

bool NameOrder::Less(const QString& a, const QString& b) const {
    return Less(a, QFile::encodeName(a), b, QFile::encodeName(b));
}

std::vector<int> NameOrder::Sorted(const std::vector<QString>& texts, const std::vector<QByteArray>& bytes) const {
    // A collator is not to be shared between threads: the second half of a
    // long list gets its keys from a copy made for that thread.
    constexpr std::size_t kSplit = 2000;
    // 5000 names give half 2500: this thread keys 0 to 2499 and the second 2500 to 4999; under
    // 2000 names only this thread works.
    const std::size_t half = texts.size() >= kSplit ? texts.size() / 2 : texts.size();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(texts.size());
    std::vector<QCollatorSortKey> secondKeys;
    std::thread second;
    if (half < texts.size()) {
        second = std::thread([&texts, &secondKeys, half] {
            // A collator made inside the thread, so the two threads share none.
            const NameOrder own;
            secondKeys.reserve(texts.size() - half);
            for (std::size_t i = half; i < texts.size(); ++i) secondKeys.push_back(own.collator_.sortKey(texts[i]));
        });
    }
    for (std::size_t i = 0; i < half; ++i) keys.push_back(collator_.sortKey(texts[i]));
    if (second.joinable()) {
        second.join();
        // The second half's keys are appended after join, so keys[i] belongs to texts[i].
        for (QCollatorSortKey& key : secondKeys) keys.push_back(std::move(key));
    }
    std::vector<int> order(texts.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts indices with the same tie on bytes as Less, comparing keys rather than running the
    // collator on each comparison.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const int c = keys[size_t(a)].compare(keys[size_t(b)]);
        return c != 0 ? c < 0 : bytes[size_t(a)] < bytes[size_t(b)];
    });
    return order;
}

}  // namespace cloakbox
