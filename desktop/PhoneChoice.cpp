#include "PhoneChoice.h"

#include "LinkClient.h"
#include "SendRecords.h"

#include <QStringList>

#include <algorithm>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The group of `folder` when this user is not in it: what keeps a system service's manager out
// of reach.
const group *groupNotIn(const std::string &folder) {
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0)
        return nullptr;
    std::vector<gid_t> mine(size_t(std::max(::getgroups(0, nullptr), 0)));
    mine.resize(size_t(std::max(::getgroups(int(mine.size()), mine.data()), 0)));
    if (info.st_gid == ::getegid() || std::find(mine.begin(), mine.end(), info.st_gid) != mine.end())
        return nullptr;
    return ::getgrgid(info.st_gid);
}

} // namespace

std::vector<LinkedPhone> ConnectedPhones() {
    return LinkClient::listPhones();
}

QString UnreachableLinksText() {
    QStringList said;
    for (const std::string &folder : LinkClient::unreachableFolders()) {
        const group *owners = groupNotIn(folder);
        said << (owners ? QStringLiteral("A phone's connection manager in %1 is for the group %2, which you "
                                         "are not in: \"sudo adduser $USER %2\", then log out and in again.")
                              .arg(q(folder), QString::fromLocal8Bit(owners->gr_name))
                        : QStringLiteral("A phone's connection manager in %1 is one you may not use.")
                              .arg(q(folder)));
    }
    return said.join(u' ');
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
    // A phone on the wire by what its info packet says of it, which stays when its address changes.
    SetRecordsPhone(
        phone ? QStringLiteral("phone\t%1\t%2\t%3").arg(q(phone->name), q(phone->platform), q(phone->model))
              : QString());
}

QString PhoneCaption(const std::optional<LinkedPhone> &phone) {
    if (!phone)
        return QStringLiteral("Phone: emulated");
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
