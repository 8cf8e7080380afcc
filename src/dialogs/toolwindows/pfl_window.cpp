/*
 * Plays a dropped item on the pre-listen device and offers play, pause, jump to end, seek and
 * eject. A drop becomes one playlist item, LoadItem wraps it in a source control and starts it,
 * and from then on the window's state is derived from that control: no control means nothing is
 * loaded. A 100 ms timer copies position and play state into the widgets, and the button handlers
 * refresh them at once. The slider is both display and input, so the updating_ flag marks changes
 * made by the code, which must not be taken for a seek.
 */
#include "dialogs/toolwindows/pfl_window.h"

#include "core/lists/factory.h"
#include "core/platform/translate.h"
#include "core/services/audio_device_intf.h"
#include "core/settings/configuration.h"
#include "dialogs/toolwindows/dragged_list.h"
#include "dialogs/toolwindows/toolwindow_rules.h"
#include "gui/framework/application.h"
#include "gui/framework/icon_store.h"
#include "playlist/containers/container_item.h"
#include "playlist/containers/container_routines.h"
#include "playlist/items/playlist_item.h"
#include "playlist/playlists/playlist.h"
#include "playout/source_control.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace ondavera {

TPFLToolWindowForm::TPFLToolWindowForm(QWidget* owner, IInstanceData* instance)
    : TBaseToolWindowForm(owner, instance) {
    tbPFLPosition_ = new QSlider(Qt::Horizontal);
    tbPFLPosition_->setObjectName("tbPFLPosition");
    tbPFLPosition_->setRange(0, 1001);
    tbPFLPosition_->setPageStep(10);
    tbPFLPosition_->setTickInterval(20);
    tbPFLPosition_->setTickPosition(QSlider::TicksBelow);
    auto makeButton = [](const char* name, const char* hint, const char* icon) {
        auto* button = new QToolButton;
        button->setObjectName(name);
        button->setToolTip(hint);
        button->setAutoRaise(true);
        SetSpeedButtonPNG(button, icon);
        return button;
    };
    btnPFLStart_ = makeButton("btnPFLStart", "Start playback", "nuvola__16x16__actions__player_play");
    btnPFLPause_ = makeButton("btnPFLPause", "Pause playback", "nuvola__16x16__actions__player_pause");
    btnPFLEndMon_ =
        makeButton("btnPFLEndMon", "Jump to the end of the item", "nuvola__16x16__actions__player_end");
    btnPFLClose_ = makeButton("btnPFLClose", "Close item", "nuvola__16x16__actions__player_eject");
    // A click toggles a checkable button by itself. The handlers therefore end with
    // UpdateControls, which sets both checks from the real play state, also when nothing was
    // started.
    btnPFLStart_->setCheckable(true);
    btnPFLPause_->setCheckable(true);
    pnlPFLTime_ = new QLabel;
    pnlPFLTime_->setObjectName("pnlPFLTime");
    pnlPFLTime_->setFrameShape(QFrame::Panel);
    pnlPFLTime_->setFrameShadow(QFrame::Sunken);
    pnlPFLTime_->setAlignment(Qt::AlignCenter);

    auto* layout = new QVBoxLayout(PnlMain());
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addWidget(tbPFLPosition_);
    auto* bottom = new QWidget;
    bottom->setObjectName("pnlBottom");
    auto* row = new QHBoxLayout(bottom);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(btnPFLStart_);
    row->addWidget(btnPFLPause_);
    row->addWidget(btnPFLEndMon_);
    row->addWidget(pnlPFLTime_, 1);
    row->addWidget(btnPFLClose_);
    layout->addWidget(bottom);
    setAcceptDrops(true);
    resize(width(), GetDefaultHeight());

    if (Ref<IConfiguration> config = instance->GetConfig()) {
        // The setting is in milliseconds. Its default of 10000 equals the ten seconds the member
        // starts with, so the result is the same with no configuration at all.
        endMonDuration_ = MillisecondsToTimeValue(
            static_cast<float>(config->ReadInteger(ccMain, "Options", "EndMonDuration", 10000)));
    }
    connect(btnPFLStart_, &QToolButton::clicked, this, Guarded("btnPFLStart", [this](bool) {
                if (sourceControl_) {
                    sourceControl_->Play();
                }
                UpdateControls();
            }));
    connect(btnPFLPause_, &QToolButton::clicked, this, Guarded("btnPFLPause", [this](bool) {
                if (sourceControl_) {
                    sourceControl_->Pause();
                }
                UpdateControls();
            }));
    connect(btnPFLEndMon_, &QToolButton::clicked, this, Guarded("btnPFLEndMon", [this](bool) {
                if (sourceControl_) {
                    sourceControl_->EndMon(endMonDuration_);
                }
                UpdateControls();
            }));
    connect(btnPFLClose_, &QToolButton::clicked, this, Guarded("btnPFLClose", [this](bool) { Close(); }));
    // valueChanged fires for setValue calls from the code as well as for the user; PositionChanged
    // tells them apart by updating_.
    connect(tbPFLPosition_, &QSlider::valueChanged, this,
            Guarded("tbPFLPosition", [this](int value) { PositionChanged(value); }));
    timPFL_.SetInterval(std::chrono::milliseconds(100));
    timPFL_.SetOnTimer([this] { RunGuarded("TPFLToolWindowForm.timPFL", [this] { UpdateDisplay(); }); });
    timPFL_.Start();
    // Puts the empty state on screen now instead of at the first timer tick.
    UpdateControls();
}

// The timer and the drop target hold callbacks that use this window and its source, so both go
// before the source is released.
TPFLToolWindowForm::~TPFLToolWindowForm() {
    timPFL_.Stop();
    dropTarget_.reset();
    sourceControl_ = nullptr;
}

ISourceControl* TPFLToolWindowForm::SourceControl() const {
    return sourceControl_.get();
}

void TPFLToolWindowForm::showEvent(QShowEvent* event) {
    TBaseToolWindowForm::showEvent(event);
    // Created at the first show and kept, so hiding and showing the window again does not make a
    // second target.
    if (!dropTarget_) {
        dropTarget_ = std::make_unique<TPlaylistDropTarget>(Instance(), this);
        // Accepts whatever item this target offers; the IsPlayable test in AcceptsList applies to
        // the widget's own drag events only.
        dropTarget_->OnAcceptItem = [](TPlaylistDropTarget&, const Ref<IPlaylistItem>&, bool& accept) {
            accept = true;
        };
        dropTarget_->OnDropItem = [this](TPlaylistDropTarget&, const Ref<IPlaylistItem>& item) {
            LoadItem(item);
        };
    }
}

// Looks at the first item only, so a list of several passes if item 0 is playable. The count test
// must come first, since an empty list has no item 0.
bool TPFLToolWindowForm::AcceptsList(const Ref<IPlaylist>& list) {
    return list && list->GetCount() > 0 && list->GetItem(0)->IsPlayable();
}

void TPFLToolWindowForm::dragEnterEvent(QDragEnterEvent* event) {
    RunGuarded("TPFLToolWindowForm.DragOver", [&] {
        AcceptsList(DraggedPlaylist(event->mimeData(), this)) ? event->acceptProposedAction()
                                                              : event->ignore();
    });
}

// Qt asks again on each move after the drag has entered, so the answer has to be the same test as
// in dragEnterEvent.
void TPFLToolWindowForm::dragMoveEvent(QDragMoveEvent* event) {
    RunGuarded("TPFLToolWindowForm.DragOver", [&] {
        AcceptsList(DraggedPlaylist(event->mimeData(), this)) ? event->acceptProposedAction()
                                                              : event->ignore();
    });
}

void TPFLToolWindowForm::dropEvent(QDropEvent* event) {
    RunGuarded("TPFLToolWindowForm.Drop", [&] {
        Ref<IPlaylist> list = DraggedPlaylist(event->mimeData(), this);
        if (!list || list->GetCount() == 0) {
            return;
        }
        event->acceptProposedAction();
        // Shift is read at the moment of the drop, not at the start of the drag.
        LoadItem(ItemFromList(list, (event->modifiers() & Qt::ShiftModifier) != 0));
    });
}

// Shift wins over the count: the whole list goes to CreateHookContainer. Otherwise a single item
// is cloned, and a list of, say, three is copied into the playlist of a new container, so the
// result is one item in each case. The list must not be null or empty; dropEvent checks that.
Ref<IPlaylistItem> TPFLToolWindowForm::ItemFromList(const Ref<IPlaylist>& list, bool shift) {
    if (shift) {
        return Ref<IPlaylistItem>(CreateHookContainer(*Instance(), list));
    }
    if (list->GetCount() == 1) {
        return Query<IPlaylistItem>(list->GetItem(0)->Clone());
    }
    Ref<IContainerPlaylistItem> container = Instance()->GetFactory()->CreateContainerPlaylistItem();
    container->GetPlaylist()->Copy(Ref<IPersistentList>(list));
    return Ref<IPlaylistItem>(container);
}

void TPFLToolWindowForm::LoadItem(const Ref<IPlaylistItem>& item) {
    Ref<IAudioDeviceConfig> devices = Instance()->GetDeviceConfig();
    // Without a device configuration both device arguments stay null and the source control is
    // still built.
    Ref<IAudioDevice> device = devices ? devices->BuildDevice(ptPFLPlayer, -1, -1, -1, true) : nullptr;
    Ref<IAudioDeviceList> regionDevices =
        devices ? devices->BuildRegionDevices(ptPFLPlayer, -1, -1, true) : nullptr;
    // The new control is built and started in a local variable. If either step throws,
    // sourceControl_ still holds the earlier item; only after Play has returned is that one
    // replaced.
    Ref<ISourceControl> control(MakeRef<TPFLSourceControl>(Instance(), item, device, regionDevices));
    control->Play();
    sourceControl_ = std::move(control);
    UpdateControls();
}

// Dropping the reference is the whole eject; UpdateControls then finds no source and shows the
// empty state.
void TPFLToolWindowForm::Close() {
    sourceControl_ = nullptr;
    UpdateControls();
}

void TPFLToolWindowForm::PositionChanged(int value) {
    // Ignores slider changes made by UpdateDisplay or UpdateControls; without this each timer tick
    // would seek and restart playback.
    if (updating_ || !sourceControl_ || !sourceControl_->IsCueable()) {
        return;
    }
    sourceControl_->SetPosition(PFLSeekPosition(value, sourceControl_->GetDuration()));
    // Moving the slider also starts a paused item.
    sourceControl_->Play();
    UpdateControls();
}

void TPFLToolWindowForm::UpdateDisplay() {
    updating_ = true;
    // Clears the flag on leaving the method, even when a call below throws. If it stayed set,
    // PositionChanged would ignore the user's slider from then on.
    struct TReset {
        bool& flag;
        ~TReset() { flag = false; }
    } reset{updating_};
    if (sourceControl_ && sourceControl_->IsCueable()) {
        const TTimeValue position = sourceControl_->GetPosition();
        const TTimeValue duration = sourceControl_->GetDuration();
        tbPFLPosition_->setValue(PFLBarPosition(position, duration));
        // The second time is what remains, not the length: at 60 s of a 180 s item it is formatted
        // from 120 s.
        pnlPFLTime_->setText(QString::fromStdString(FormatTimeValue("hh:nn:ss", true, position) + " / " +
                                                    FormatTimeValue("hh:nn:ss", true, duration - position)));
    }
    UpdateControls();
}

void TPFLToolWindowForm::UpdateControls() {
    const bool loaded = sourceControl_ != nullptr;
    const bool cueable = loaded && sourceControl_->IsCueable();
    btnPFLStart_->setEnabled(loaded);
    btnPFLPause_->setEnabled(loaded);
    btnPFLClose_->setEnabled(loaded);
    btnPFLEndMon_->setEnabled(cueable);
    tbPFLPosition_->setEnabled(cueable);
    if (!loaded) {
        // UpdateDisplay calls this with the flag already set, so the former value is put back
        // rather than plain false.
        const bool was = updating_;
        updating_ = true;
        tbPFLPosition_->setValue(0);
        updating_ = was;
        btnPFLStart_->setChecked(false);
        btnPFLPause_->setChecked(false);
        pnlPFLTime_->setText(QString::fromStdString(Translate("Drag item here")));
        return;
    }
    // A source that cannot be cued still plays and pauses, but has no slider, end jump or times;
    // UpdateDisplay leaves this text alone.
    if (!cueable) {
        pnlPFLTime_->setText("---");
    }
    const bool playing = sourceControl_->IsPlaying();
    btnPFLStart_->setChecked(playing);
    // The two checks are opposites, so a loaded source that is not playing for whatever reason
    // shows as paused.
    btnPFLPause_->setChecked(!playing);
}

} // namespace ondavera
