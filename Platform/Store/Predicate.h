#pragma once
// Predicates parsed from format strings ("name LIKE %@", "graphicAttribute.type == %d ||
// graphicAttribute.type == %d", "imagesThatReferenceMe.@count == 0") and evaluated on objects.
// Arguments are substituted as values when the format is parsed, never as text, so an
// argument can never change what the predicate says.
//
// Grammar: comparisons `keypath op value` joined by AND/&&, OR/||, NOT/! and parentheses;
// operators ==, =, !=, <>, <, <=, >, >=, LIKE (* and ? wildcards), CONTAINS, BEGINSWITH,
// ENDSWITH, IN, each string operator with the options [c] (case), [d] (diacritics) or [cd];
// values are %@ (any argument), %d/%i/%ld/%lld/%u (integers), %f/%g (numbers), quoted
// strings, numbers, nil/NULL, YES/NO/TRUE/FALSE; TRUEPREDICATE and FALSEPREDICATE.
#include "Platform/Base/Error.h"

#include <QString>
#include <QVariant>
#include <memory>

namespace tq {

class Predicate {
public:
    Predicate() = default;   // the null predicate: matches everything

    // The parsed predicate, or a null predicate with `error` set.
    static Predicate parse(const QString &format, const QVariantList &arguments = {}, Error *error = nullptr);
    template <typename... Args>
    static Predicate withFormat(const QString &format, Args &&...arguments)
    {
        return parse(format, QVariantList{QVariant::fromValue(std::forward<Args>(arguments))...});
    }

    bool isNull() const { return !myRoot; }
    // Whether the object (an Object, a map) satisfies the predicate; a null predicate is true.
    bool evaluate(const QVariant &object) const;
    // The predicate in canonical text form (arguments shown as values).
    QString format() const;

    struct Node;

private:
    std::shared_ptr<const Node> myRoot;
};

// Key-path lookup used by predicates and sorting: objects answer by key, maps by entry, lists
// map each element and take @count.
QVariant predicateValueForKeyPath(const QVariant &root, const QString &keyPath);
// Comparison of two values for sorting: numbers numerically, strings by Unicode order, nil
// first. Answers <0, 0, >0.
int compareValues(const QVariant &a, const QVariant &b);

} // namespace tq
