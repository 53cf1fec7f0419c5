#pragma once
// One group of a library with its sections in display order and data private to
// the library. An immutable value, safe to share between threads.

#include "libraries/QVSection.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class QVGroup {
public:
    using SectionList = QList<std::shared_ptr<QVSection>>;

    QVGroup(QString groupId, QString title, std::optional<SectionList> sections,
            std::optional<QVariantMap> userInfo)
        : m_groupId(std::move(groupId)), m_title(std::move(title)), m_sections(std::move(sections)),
          m_userInfo(std::move(userInfo)) {}

    [[nodiscard]] static std::shared_ptr<QVGroup> groupWithId(const QString& groupId, const QString& title,
                                                              std::optional<SectionList> sections,
                                                              std::optional<QVariantMap> userInfo) {
        return std::make_shared<QVGroup>(groupId, title, std::move(sections), std::move(userInfo));
    }

    const QString& groupId() const { return m_groupId; }
    const QString& title() const { return m_title; }
    // May be empty or absent: the group then has no sections.
    const std::optional<SectionList>& sections() const { return m_sections; }
    const std::optional<QVariantMap>& userInfo() const { return m_userInfo; }

private:
    QString m_groupId;
    QString m_title;
    std::optional<SectionList> m_sections;
    std::optional<QVariantMap> m_userInfo;
};
