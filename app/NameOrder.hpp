// SPDX-License-Identifier: GPL-3.0-or-later
// The order in which the window lists file names, in the browser and in the
// hidden list: as people read them, numbers by their value (f1, f2, f10,
// f100), case-insensitive in the user's language; names that still compare
// equal (they differ only in case or in accents the language ignores) go
// by their bytes, so the order is total and the same on every run.
#pragma once

#include <QByteArray>
#include <QCollator>
#include <QString>

#include <vector>

namespace cloakbox {

class NameOrder {
public:
    // A collator of the user's language; under the C locale, which knows
    // no numeric order, the common order of English.
    NameOrder();

    // True when `a` (shown as `aText`) goes before `b`.
    bool Less(const QString& aText, const QByteArray& a, const QString& bText, const QByteArray& b) const;
    bool Less(const QString& a, const QString& b) const;

    // The positions 0..n-1 of `texts` (with their bytes) in this order;
    // one sort key per name, so a long list sorts in a blink (a long one
    // makes its keys on two threads, with a collator of its own each).
    std::vector<int> Sorted(const std::vector<QString>& texts, const std::vector<QByteArray>& bytes) const;

private:
    QCollator collator_;
};

}  // namespace cloakbox
