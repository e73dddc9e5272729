/*
 * Converts object IDs to URIs and back, giving a null ID for text that does not fit the form.
 */
#include "Platform/Store/ObjectID.h"

#include "Platform/Store/Model.h"

namespace tq {

QUrl ManagedObjectID::uriRepresentation() const
{
    if (isNull() || !myEntity)
        return {};
    QUrl url;
    url.setScheme(kObjectURIScheme);
    url.setHost(myStore.toString(QUuid::WithoutBraces));
    url.setPath(QStringLiteral("/%1/p%2").arg(myEntity->name()).arg(myNumber));
    return url;
}

ManagedObjectID ManagedObjectID::fromURI(const QUrl &uri, const ManagedObjectModel &model)
{
    if (!uri.isValid() || uri.scheme() != kObjectURIScheme || uri.hasQuery() || uri.hasFragment())
        return {};
    const QUuid store = QUuid::fromString(uri.host());
    if (store.isNull())
        return {};
    const QStringList parts = uri.path().split(QLatin1Char('/'));
    // "/Book/p12" splits into an empty part, "Book" and "p12".
    if (parts.size() != 3 || !parts[0].isEmpty() || !parts[2].startsWith(QLatin1Char('p')))
        return {};
    const EntityDescription *entity = model.entity(parts[1]);
    bool ok = false;
    const qint64 number = parts[2].mid(1).toLongLong(&ok);
    // The digits must print back exactly as written, so "p07" is refused although it parses as 7.
    if (!entity || !ok || number <= 0 || parts[2].mid(1) != QString::number(number))
        return {};
    return ManagedObjectID(store, entity, number);
}

} // namespace tq
