#include "PhoneChoice.h"

#include "LinkClient.h"

#include <QStringList>

namespace {

QString q(const std::string &s) {
    return QString::fromStdString(s);
}

QString namesOf(const std::vector<LinkedPhone> &phones) {
    QStringList names;
    for (const LinkedPhone &phone : phones)
        names << QStringLiteral("\"%1\" (%2)").arg(q(phone.name), q(phone.address));
    return names.join(QStringLiteral(", "));
}

} // namespace

std::vector<LinkedPhone> ConnectedPhones() {
    return LinkClient::listPhones();
}

bool ChoosePhone(const QString &wanted, std::optional<LinkedPhone> *chosen, QString *problem) {
    const std::vector<LinkedPhone> phones = ConnectedPhones();
    chosen->reset();
    if (phones.empty() && wanted.isEmpty())
        return true;
    if (const LinkedPhone *phone = LinkClient::choosePhone(phones, wanted.toStdString())) {
        *chosen = *phone;
        return true;
    }
    if (phones.empty())
        *problem = QStringLiteral("There is no phone \"%1\": no phone is connected.").arg(wanted);
    else if (!wanted.isEmpty())
        *problem = QStringLiteral("There is no phone \"%1\". Connected: %2.").arg(wanted, namesOf(phones));
    else
        *problem = QStringLiteral("%1 phones are connected: %2. Say which with --phone NAME.")
                       .arg(phones.size())
                       .arg(namesOf(phones));
    return false;
}

void UsePhone(const std::optional<LinkedPhone> &phone) {
    qputenv("LUMENVEIL_LINK_PHONE", phone ? QByteArray::fromStdString(phone->address) : QByteArray());
}

QString PhoneCaption(const std::optional<LinkedPhone> &phone) {
    if (!phone)
        return QStringLiteral("Phone: the emulated phone on this PC");
    return QStringLiteral("Phone: %1").arg(q(phone->name));
}

bool UnlockPhone(const LinkedPhone &phone, const QString &password, bool *refused, QString *problem) {
    std::string why;
    const LinkClient::UnlockResult result = LinkClient::unlock(phone, password.toStdString(), &why);
    *refused = result == LinkClient::UnlockResult::Refused;
    if (*refused)
        *problem = QStringLiteral("The phone refused the password.");
    else if (result == LinkClient::UnlockResult::Failed)
        *problem = QStringLiteral("The password could not be checked: %1.").arg(q(why));
    return result == LinkClient::UnlockResult::Accepted;
}
