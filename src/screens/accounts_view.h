#pragma once

#include "state/app_state.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;

namespace qf {

class InfoDisclosure;
class TextBlock;
class TransitionBox;
class WizardFooter;
class WizardScaffold;

// A service's question card: "Do you already have a(n) … account?" with its two answers and the
// explanation of why the service is needed.
class ServiceCard : public QWidget {
    Q_OBJECT
public:
    // `onChoose(true)`: the user needs an account; `onChoose(false)`: they have one.
    ServiceCard(const QString& icon, const QString& title, const QString& subtitle,
                std::function<void(bool)> onChoose, const QString& explanation,
                QWidget* parent = nullptr);

    QString question() const;
    QAbstractButton* haveOneButton() const { return haveOne_; }
    QAbstractButton* needOneButton() const { return needOne_; }
    InfoDisclosure* explanation() const { return explanation_; }

private:
    std::function<void(bool)> onChoose_;
    TextBlock* question_ = nullptr;
    QAbstractButton* haveOne_;
    QAbstractButton* needOne_;
    InfoDisclosure* explanation_;
};

// The account screen: one area per service (AWS, then GitHub) holding its question card, its
// account-creation checklist or its connect card, and a footer that goes back or, with both
// services signed in, on to the project details. It keeps no state: each area follows the
// service's sign-in and the user's answer in AppState.
class AccountsView : public QWidget {
    Q_OBJECT
public:
    enum class Area { question, create, connect };

    // `home`: where the AWS card looks for saved profiles; empty: the user's home folder.
    explicit AccountsView(AppState& app, QString home = {}, QWidget* parent = nullptr);

    // A signed-in service always shows its connect card; otherwise the answer decides.
    static Area areaFor(bool signedIn, AppState::AccountPath path);

    Area awsArea() const { return aws_.area; }
    Area githubArea() const { return github_.area; }
    // What each area shows now.
    QWidget* awsContent() const { return aws_.content; }
    QWidget* githubContent() const { return github_.content; }
    // Where each area's content changes, as a short transition.
    TransitionBox* awsBox() const { return aws_.box; }
    TransitionBox* githubBox() const { return github_.box; }
    WizardScaffold* scaffold() const { return scaffold_; }
    WizardFooter* footer() const { return footer_; }

private:
    struct ServiceArea {
        TransitionBox* box = nullptr;
        QPointer<QWidget> content;
        Area area = Area::question;
        bool shown = false;
    };

    void refresh();
    void present(ServiceArea& area, Area wanted, const std::function<QWidget*(Area)>& make);
    QWidget* makeAWS(Area area);
    QWidget* makeGitHub(Area area);

    QPointer<AppState> app_;
    QString home_;
    ServiceArea aws_;
    ServiceArea github_;
    WizardScaffold* scaffold_;
    WizardFooter* footer_;
};

} // namespace qf
