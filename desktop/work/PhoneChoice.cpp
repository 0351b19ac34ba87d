#include "PhoneChoice.h"

#include "LinkClient.h"
#include "PhoneNames.h"
#include "SendRecords.h"

#include <QStringList>

#include <RapiPhone.h>

#include <algorithm>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString q(const std::string &s) {
    return QString::fromStdString(s);
}

// The phone's name as the window and the commands show it: cleaned, so that a name cannot break
// the line or the title it is in.
QString nameOf(const LinkedPhone &phone) {
    return q(PhoneNames::shown(phone.name));
}

QString namesOf(const std::vector<LinkedPhone> &phones) {
    QStringList names;
    for (const LinkedPhone &phone : phones)
        names << QStringLiteral("%1 (%2)").arg(PhoneShown(phone), q(phone.address));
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

QString wantedProblem(const QString &wanted, const std::vector<LinkedPhone> &phones,
                      const std::vector<LinkedPhone> &named) {
    if (named.size() > 1)
        return QStringLiteral("%1 phones are \"%2\": %3. Say which with --phone ADDRESS.")
            .arg(named.size())
            .arg(wanted, namesOf(named));
    if (phones.empty())
        return QStringLiteral("There is no phone \"%1\": no phone is connected.").arg(wanted);
    return QStringLiteral("There is no phone \"%1\". Connected: %2.").arg(wanted, namesOf(phones));
}

} // namespace

std::vector<LinkedPhone> ConnectedPhones(bool *managerFound) {
    std::vector<LinkedPhone> phones = LinkClient::listPhones(managerFound);
    if (managerFound && !*managerFound)
        *managerFound = !LinkClient::unreachableFolders().empty();
    return phones;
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

QString NoPhoneText() {
    const QString unreachable = UnreachableLinksText();
    return QStringLiteral("No phone is connected.") +
           (unreachable.isEmpty() ? QString() : u' ' + unreachable);
}

bool ChoosePhone(const QString &wanted, std::optional<LinkedPhone> *chosen, QString *problem) {
    chosen->reset();
    if (wanted == kEmulatedPhoneWord)
        return true;
    bool managerFound = false;
    const std::vector<LinkedPhone> phones = ConnectedPhones(&managerFound);
    if (!wanted.isEmpty()) {
        const std::vector<LinkedPhone> named = LinkClient::phonesNamed(phones, wanted.toStdString());
        if (named.size() == 1)
            *chosen = named.front();
        else
            *problem = wantedProblem(wanted, phones, named);
        return named.size() == 1;
    }
    if (phones.size() == 1) {
        *chosen = phones.front();
        return true;
    }
    if (phones.empty() && !managerFound)
        return true;
    *problem = phones.empty() ? NoPhoneText()
                              : QStringLiteral("%1 phones are connected: %2. Say which with --phone NAME.")
                                    .arg(phones.size())
                                    .arg(namesOf(phones));
    return false;
}

const LinkedPhone *PhoneInPlaceOf(const std::vector<LinkedPhone> &phones, const LinkedPhone &phone) {
    const auto same = std::find_if(phones.begin(), phones.end(), [&](const LinkedPhone &listed) {
        return listed.session == phone.session;
    });
    if (same != phones.end())
        return &*same;
    const auto there = std::find_if(phones.begin(), phones.end(), [&](const LinkedPhone &listed) {
        return listed.address == phone.address;
    });
    return there != phones.end() ? &*there : nullptr;
}

void UsePhone(const std::optional<LinkedPhone> &phone) {
    if (phone)
        RapiUsePhone(phone->folder.c_str(), phone->session.c_str());
    else
        RapiUsePhone(nullptr, nullptr);
    // A phone on the wire by what its info packet says of it, which stays when its address changes.
    SetRecordsPhone(
        phone ? QStringLiteral("phone\t%1\t%2\t%3").arg(q(phone->name), q(phone->platform), q(phone->model))
              : QString());
}

QString PhoneShown(const std::optional<LinkedPhone> &phone) {
    if (!phone)
        return QStringLiteral("the emulated phone on this PC");
    return QStringLiteral("\"%1\"").arg(nameOf(*phone));
}

QString PhoneCaption(const std::optional<LinkedPhone> &phone) {
    if (!phone)
        return QStringLiteral("Phone: emulated");
    return QStringLiteral("Phone: %1").arg(nameOf(*phone));
}

QString PhoneChoiceText(const LinkedPhone &phone) {
    return QStringLiteral("%1 (%2)").arg(nameOf(phone), q(phone.address));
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
