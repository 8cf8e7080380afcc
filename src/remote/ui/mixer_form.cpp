/*
 * Lets the user choose device, destination and source for a mixer action. The three lists depend
 * on each other from left to right: destinations are read for the chosen device, and sources for
 * the chosen device and destination. A change therefore refills the lists after it and puts them
 * back to their first entry. The action itself is written in Apply only.
 */
#include "gui/framework/application.h"
#include "gui/framework/qt_text.h"
#include "remote/mixer_actions.h"
#include "remote/mixer_control.h"
#include "remote/ui/remote_forms.h"

#include <QComboBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace ondavera {

namespace {

// The stored index, or the last entry when it lies beyond the list.
void SelectClamped(QComboBox* list, int index) {
    // std::clamp needs a lower bound no greater than the upper one, so an empty list is handled
    // apart and gets -1. With three entries, 5 selects row 2 and -1 selects row 0.
    list->setCurrentIndex(list->count() == 0 ? -1 : std::clamp(index, 0, list->count() - 1));
}

} // namespace

TMixerActionConfigForm::TMixerActionConfigForm(QWidget* owner, IInstanceData* instance, const Ref<IInterface>& object)
    : TBaseActionConfigForm(owner, instance, object), cbDevice_(new QComboBox), cbDestination_(new QComboBox),
      cbSource_(new QComboBox) {
    QWidget* page = AddFirstPage("tsMixer", "Mixer");
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    cbDevice_->setObjectName("cbDevice");
    cbDestination_->setObjectName("cbDestination");
    cbSource_->setObjectName("cbSource");
    form->addRow("Device:", cbDevice_);
    form->addRow("Destination:", cbDestination_);
    form->addRow("Source:", cbSource_);
    layout->addLayout(form);
    layout->addStretch();

    // Rows are added in device order, so the row number is the device index that Apply stores.
    const std::size_t devices = MixerDevices().size();
    for (std::size_t i = 0; i < devices; ++i) {
        cbDevice_->addItem(Q(MakeRef<TMixerControl>(static_cast<int>(i))->GetProductName()));
    }
    // Each list is filled and selected before the next, because FillDestinations and FillSources
    // read the current rows of the lists before them.
    auto action = Query<IBaseMixerAction>(Obj());
    SelectClamped(cbDevice_, action ? action->GetDevice() : 0);
    FillDestinations();
    SelectClamped(cbDestination_, action ? action->GetDestination() : 0);
    FillSources();
    // Row 0 stands for all channels, so sources are shifted by one: -1 selects row 0 and source 2
    // selects row 3.
    SelectClamped(cbSource_, action ? action->GetSource() + 1 : 0);

    // QComboBox emits activated for the user's choice only, not for setCurrentIndex. The sources
    // must therefore be refilled here by hand after the destination is reset.
    connect(cbDevice_, &QComboBox::activated, this, Guarded("Device", [this](int) {
                FillDestinations();
                cbDestination_->setCurrentIndex(cbDestination_->count() > 0 ? 0 : -1);
                FillSources();
                cbSource_->setCurrentIndex(0);
            }));
    connect(cbDestination_, &QComboBox::activated, this, Guarded("Destination", [this](int) {
                FillSources();
                cbSource_->setCurrentIndex(0);
            }));
}

int TMixerActionConfigForm::GetPriority(const Ref<IInterface>& object) {
    return Query<IBaseMixerAction>(object) ? 2 : 0;
}

void TMixerActionConfigForm::FillDestinations() {
    cbDestination_->clear();
    if (cbDevice_->currentIndex() < 0) {
        return;
    }
    auto mixer = MakeRef<TMixerControl>(cbDevice_->currentIndex());
    for (int i = 0; i < mixer->GetDestinationCount(); ++i) {
        cbDestination_->addItem(Q(TMixerControl::DestinationName(i)));
    }
}

// The first entry is added before the check, so this list is never empty and row 0 can be selected
// even without a device.
void TMixerActionConfigForm::FillSources() {
    cbSource_->clear();
    cbSource_->addItem(Tr("(All channels)"));
    if (cbDevice_->currentIndex() < 0 || cbDestination_->currentIndex() < 0) {
        return;
    }
    auto mixer = MakeRef<TMixerControl>(cbDevice_->currentIndex());
    for (const std::string& name : mixer->GetSourceNames(cbDestination_->currentIndex())) {
        cbSource_->addItem(Q(name));
    }
}

void TMixerActionConfigForm::Apply() {
    TBaseActionConfigForm::Apply();
    auto action = Query<IBaseMixerAction>(Obj());
    action->SetDevice(cbDevice_->currentIndex());
    action->SetDestination(cbDestination_->currentIndex());
    // Takes back the shift made on loading: row 0 is stored as -1, row 3 as source 2.
    action->SetSource(cbSource_->currentIndex() - 1);
}

} // namespace ondavera
