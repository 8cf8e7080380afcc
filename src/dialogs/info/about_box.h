#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace ondavera {

class IInstanceData;

// The product's web address given to the build; empty when none was.
std::string ProductHomepage();

// "About Ondavera...": the version of this build, the credits, the translators of the active
// language and the settings files in use.
class TAboutForm final : public QDialog {
public:
    // `homepage`: the address "Visit Homepage" opens; the button is hidden when it is empty.
    TAboutForm(QWidget* owner, IInstanceData* instance, const std::string& homepage = ProductHomepage());

    QLabel* VersionLine() const { return version_; }
    QTabWidget* Pages() const { return pages_; }
    QPlainTextEdit* Credits() const { return credits_; }
    QPlainTextEdit* Localization() const { return localization_; }
    QPlainTextEdit* ConfigurationFiles() const { return files_; }
    QPushButton* HomepageButton() const { return homepage_; }

    // Opens an address in the desktop's browser; the default starts xdg-open with the address
    // as its one argument (no shell).
    using TOpener = std::function<void(const std::string&)>;
    void SetOpener(TOpener opener) { opener_ = std::move(opener); }

private:
    std::string address_;
    TOpener opener_;
    QLabel* version_;
    QTabWidget* pages_;
    QPlainTextEdit* credits_;
    QPlainTextEdit* localization_;
    QPlainTextEdit* files_;
    QPushButton* homepage_;
};

} // namespace ondavera
