#pragma once
// Lists of items compared by their ids: what the tests mean by "the same
// list in the same order".

#include "library/Item.h"

#include <QList>
#include <QStringList>

inline QStringList ids(const QList<vellora::Item> &items)
{
    QStringList out;
    out.reserve(items.size());
    for (const vellora::Item &item : items)
        out << item.id;
    return out;
}
