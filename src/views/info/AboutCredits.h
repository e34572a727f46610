#pragma once
// The credits tab's configuration: the maker and the credited projects.

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tolvane::views {

struct CreditedProject {
    QString name;
    std::optional<QUrl> url;
    QString license;
    QString description;
};

struct MakerCredit {
    QString name;
    QString rights;
};

[[nodiscard]] MakerCredit makerCredit();
[[nodiscard]] QList<CreditedProject> creditedProjects();
// What the shipped programs link, named in the tab and in NOTICES.txt.
[[nodiscard]] QStringList linkedLibraries();

}  // namespace tolvane::views
