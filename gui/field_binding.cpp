/*
 * Builds one widget per field row and ties it to the store in both directions. An operator's edit
 * runs from the widget's signal into the store and then to the onEdited callback; a store change
 * arrives through the subscription and ends in show(), which updates the widget with its signals
 * blocked, so it does not come back as an edit. Both directions find their counterpart by the
 * row's name. The field store must outlive the binding, and the rows must outlive the widgets,
 * whose handlers hold references to them.
 */
#include "field_binding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTime>
#include <QTimeEdit>

#include "qt_text.h"

namespace fnstand::gui {

namespace {

// A text field named as a memo ("MemoPrnCmd") holds several lines.
bool isMemo(const FieldDef& def) {
  return std::string_view(def.name).substr(0, 4) == "Memo";
}

// Julian day of 1970-01-01.
constexpr qint64 kUnixEpochJulianDay = 2440588;

// The default colour gives an empty style, which takes an earlier red or green off again in
// show().
QString colourStyle(Colour colour) {
  switch (colour) {
    case Colour::Red:
      return QStringLiteral("color: rgb(255, 0, 0);");
    case Colour::Green:
      return QStringLiteral("color: rgb(0, 128, 0);");
    case Colour::Default:
      break;
  }
  return {};
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Day 0 is 1970-01-01 and day 1 is Julian day 2440589, 1970-01-02; daysFromDate is the exact
// inverse.
QDate dateFromDays(std::int64_t days) {
  return QDate::fromJulianDay(days + kUnixEpochJulianDay);
}

std::int64_t daysFromDate(const QDate& date) {
  return date.toJulianDay() - kUnixEpochJulianDay;
}

QString fallbackCaption(std::string_view name) {
  // Order matters: "LabeledEdit" must be tried before "Label", or "LabeledEditSum" would become
  // "edEditSum" instead of "Sum". A name that is nothing but a prefix does not match that prefix,
  // so the caption is not left empty.
  for (std::string_view prefix : {"LabeledEdit", "CSpinEdit", "CheckBox", "ComboBox", "Edit", "Label"}) {
    if (startsWith(name, prefix) && name.size() > prefix.size()) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

FieldBinding::FieldBinding(Fields& fields, Edited onEdited, QObject* parent)
    : QObject(parent), fields_(fields), onEdited_(std::move(onEdited)) {
  // The callback captures this, so the destructor has to unsubscribe before the object is gone.
  subscription_ = fields_.subscribe([this](const FieldDef& def) { show(def); });
}

FieldBinding::~FieldBinding() {
  fields_.unsubscribe(subscription_);
}

// Null for a name never created, and also once Qt has deleted the widget, since the map holds
// QPointers and does not own what they point to.
QWidget* FieldBinding::widget(std::string_view name) const {
  const auto it = widgets_.find(std::string(name));
  return it == widgets_.end() ? nullptr : it->second.data();
}

// The row's caption may be empty but not null, and the caption argument must point to a variable,
// as it is written unconditionally.
QWidget* FieldBinding::create(const FieldDef& def, QWidget* parent, QWidget** caption) {
  const QString captionText = *def.caption ? fromCp(def.caption) : fallbackCaption(def.name);
  QWidget* w = nullptr;
  *caption = nullptr;
  switch (def.kind) {
    case FieldKind::Text: {
      if (isMemo(def)) {
        auto* memo = new QPlainTextEdit(parent);
        memo->setLineWrapMode(QPlainTextEdit::NoWrap);
        // textChanged also fires when the program sets the text; only the blocker in show() keeps
        // that from counting as an edit. The spin, date and time signals below behave the same
        // way.
        connect(memo, &QPlainTextEdit::textChanged, this, [this, &def, memo] {
          fields_.setText(def.name, toCp(memo->toPlainText()));
          edited(def);
        });
        w = memo;
        break;
      }
      auto* edit = new QLineEdit(parent);
      // A maximum of 0 leaves Qt's own length limit in place.
      if (def.max > 0) edit->setMaxLength(static_cast<int>(def.max));
      connect(edit, &QLineEdit::textEdited, this, [this, &def](const QString& text) {
        // The store is written before edited() runs, so the change handler already reads the new
        // value. Each kind of widget keeps this order.
        fields_.setText(def.name, toCp(text));
        edited(def);
      });
      w = edit;
      break;
    }
    case FieldKind::Check: {
      auto* box = new QCheckBox(captionText, parent);
      // clicked, unlike toggled, is not emitted by setChecked, so it stands for the operator
      // alone; activated does the same for the combo box below.
      connect(box, &QCheckBox::clicked, this, [this, &def](bool on) {
        fields_.setChecked(def.name, on);
        edited(def);
      });
      w = box;
      break;
    }
    case FieldKind::Index: {
      auto* combo = new QComboBox(parent);
      combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
      connect(combo, &QComboBox::activated, this, [this, &def](int index) {
        fields_.setValue(def.name, index);
        edited(def);
      });
      w = combo;
      break;
    }
    case FieldKind::Spin: {
      auto* spin = new QSpinBox(parent);
      // The range is set before the signal is connected: with a minimum of 5 the initial 0 jumps
      // to 5, and that must not reach the store as an edit.
      spin->setRange(static_cast<int>(def.min), static_cast<int>(def.max));
      if (def.unit) spin->setSuffix(QChar(' ') + fromCp(def.unit));
      connect(spin, &QSpinBox::valueChanged, this, [this, &def](int value) {
        fields_.setValue(def.name, value);
        edited(def);
      });
      w = spin;
      break;
    }
    case FieldKind::Date: {
      auto* date = new QDateEdit(parent);
      date->setCalendarPopup(true);
      date->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
      connect(date, &QDateEdit::dateChanged, this, [this, &def](const QDate& d) {
        fields_.setValue(def.name, daysFromDate(d));
        edited(def);
      });
      w = date;
      break;
    }
    case FieldKind::Time: {
      auto* time = new QTimeEdit(parent);
      time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
      connect(time, &QTimeEdit::timeChanged, this, [this, &def](const QTime& t) {
        // The store keeps whole seconds since midnight: 01:00:05 is 3605.
        fields_.setValue(def.name, t.msecsSinceStartOfDay() / 1000);
        edited(def);
      });
      w = time;
      break;
    }
    case FieldKind::Label: {
      // The window's "labeled edits" are read-only edits; plain labels stay labels.
      if (startsWith(def.name, "LabeledEdit")) {
        auto* edit = new QLineEdit(parent);
        edit->setReadOnly(true);
        w = edit;
      } else {
        auto* label = new QLabel(parent);
        label->setTextFormat(Qt::PlainText);  // server messages are shown, never interpreted
        label->setWordWrap(true);
        w = label;
      }
      break;
    }
  }
  w->setObjectName(QString::fromLatin1(def.name));
  // Without a hint of its own the control's name is the hint: the name engineers' notes use.
  w->setToolTip(def.hint ? fromCp(def.hint) : QString::fromLatin1(def.name));
  // Check boxes carry their own caption, and a label row without a caption gets none; every other
  // row gets a label, if need be with the fallback text.
  if (def.kind != FieldKind::Check && (def.kind != FieldKind::Label || *def.caption)) {
    auto* label = new QLabel(captionText, parent);
    label->setBuddy(w);
    *caption = label;
  }
  // Must come before show(), which looks the widget up by name and would otherwise return without
  // filling it.
  widgets_[def.name] = w;
  show(def);
  return w;
}

void FieldBinding::showAll() {
  for (const FieldDef* def : fields_.all()) show(*def);
}

void FieldBinding::edited(const FieldDef& def) {
  if (onEdited_) onEdited_(def);
}

void FieldBinding::show(const FieldDef& def) {
  QWidget* w = widget(def.name);
  // The store reports rows that may have no widget here; those are skipped.
  if (!w) return;
  // The store changed it: the widget follows without reporting an edit back.
  const QSignalBlocker blocker(w);
  switch (def.kind) {
    case FieldKind::Text: {
      if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) {
        const QString text = fromCp(fields_.text(def.name));
        // Setting the text again would reset the cursor and the undo history, so equal text is
        // left alone, as when the store echoes what is being typed. The line edit below compares
        // for the same reason.
        if (memo->toPlainText() != text) memo->setPlainText(text);
        break;
      }
      auto* edit = static_cast<QLineEdit*>(w);
      const QString text = fromCp(fields_.text(def.name));
      if (edit->text() != text) edit->setText(text);
      break;
    }
    case FieldKind::Check:
      static_cast<QCheckBox*>(w)->setChecked(fields_.checked(def.name));
      break;
    case FieldKind::Index: {
      auto* combo = static_cast<QComboBox*>(w);
      const auto& items = fields_.items(def.name);
      // The list is rebuilt only when its length or an item differs. clear() loses the selection,
      // so the index is set after this in either case.
      bool same = combo->count() == static_cast<int>(items.size());
      for (int i = 0; same && i < combo->count(); ++i)
        same = combo->itemText(i) == fromCp(items[static_cast<std::size_t>(i)]);
      if (!same) {
        combo->clear();
        for (const std::string& item : items) combo->addItem(fromCp(item));
      }
      combo->setCurrentIndex(static_cast<int>(fields_.value(def.name)));
      break;
    }
    case FieldKind::Spin:
      static_cast<QSpinBox*>(w)->setValue(static_cast<int>(fields_.value(def.name)));
      break;
    case FieldKind::Date:
      static_cast<QDateEdit*>(w)->setDate(dateFromDays(fields_.value(def.name)));
      break;
    case FieldKind::Time:
      // The remainder keeps the time within one day: 90061 becomes 3661, shown as 01:01:01.
      static_cast<QTimeEdit*>(w)->setTime(
          QTime::fromMSecsSinceStartOfDay(static_cast<int>(fields_.value(def.name) % 86400) * 1000));
      break;
    case FieldKind::Label: {
      const QString text = fromCp(fields_.text(def.name));
      const QString style = colourStyle(fields_.colour(def.name));
      // create() makes either a read-only edit or a plain label for this kind, so the type is
      // tested before the cast.
      if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(text);
      else
        static_cast<QLabel*>(w)->setText(text);
      // Setting a style sheet makes Qt restyle the widget, so this is done only on a real change.
      if (w->styleSheet() != style) w->setStyleSheet(style);
      break;
    }
  }
}

}  // namespace fnstand::gui
