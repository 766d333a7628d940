#pragma once

#include "app/api/models/records.h"
#include "app/frame/appenums.h"
#include "app/locations/locationchoicemodel.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace app::locationpages {

// One open rule editor: its input, the exit locations it offers, and what saving or deleting
// does to the rules tab's working list. Closing it changes nothing.
class RuleEditorController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the rules tab")
    Q_PROPERTY(bool isNew READ isNew CONSTANT)
    Q_PROPERTY(QStringList ruleTypeNames READ ruleTypeNames CONSTANT)
    // The offered locations, each row's "name" its city (empty when absent).
    Q_PROPERTY(QAbstractItemModel *locations READ locationModel CONSTANT)
    Q_PROPERTY(int ruleTypeIndex READ ruleTypeIndex WRITE setRuleTypeIndex NOTIFY inputChanged)
    Q_PROPERTY(int locationIndex READ locationIndex WRITE setLocationIndex NOTIFY inputChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY inputChanged)
    Q_PROPERTY(QString hintKey READ hintKey NOTIFY inputChanged)

public:
    static constexpr char dialogTag[] = "ruleEditor";

    // A new rule with `editing` none. An existing rule whose type is none of the known texts
    // opens as a domain rule with its text.
    RuleEditorController(QList<DropOffPoint> offered, std::optional<CustomRule> editing,
                         QObject *parent = nullptr);

    [[nodiscard]] bool isNew() const { return !m_editing; }
    [[nodiscard]] QStringList ruleTypeNames() const;
    [[nodiscard]] locations::LocationChoiceModel *locationModel() const { return m_locations; }
    [[nodiscard]] int ruleTypeIndex() const { return int(m_ruleType); }
    [[nodiscard]] int locationIndex() const { return m_locationIndex; }
    [[nodiscard]] const QString &text() const { return m_text; }
    [[nodiscard]] QString hintKey() const;
    [[nodiscard]] RuleType ruleType() const { return m_ruleType; }
    [[nodiscard]] std::optional<DropOffPoint> selectedLocation() const;

    void setRuleTypeIndex(int index);
    void setLocationIndex(int index);
    void setText(const QString &text);

    // What the rules tab does with a saved rule and with a delete.
    void setActions(std::function<void(CustomRule)> saved, std::function<void()> removed);

    // Checks the input (a failing check shows its notice and keeps the editor open); a good rule
    // goes to the working list and the editor closes.
    Q_INVOKABLE void save();
    Q_INVOKABLE void remove();
    Q_INVOKABLE void close();

Q_SIGNALS:
    void inputChanged();

private:
    locations::LocationChoiceModel *m_locations;
    std::optional<CustomRule> m_editing;
    RuleType m_ruleType = RuleType::domain;
    int m_locationIndex = -1;
    QString m_text;
    std::function<void(CustomRule)> m_saved;
    std::function<void()> m_removed;
};

} // namespace app::locationpages
