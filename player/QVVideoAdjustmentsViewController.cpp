/*
 * Builds six slider rows and keeps them in step with one shared adjustments object. Going in,
 * setVideoAdjustments() stores the object, places the sliders with their signals blocked and then
 * refreshes the labels itself. Going out, a moved slider emits valueChanged, and sliderChanged()
 * rewrites its label and calls the matching setter. Sliders hold whole numbers, so values are
 * multiplied by Steps on the way in and divided by it on the way out. With no object set, sliders
 * still update their labels but nothing is written.
 */
#include "player/QVVideoAdjustmentsViewController.h"

#include "playback/QVVideoAdjustments.h"

#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSlider>

#include <cmath>

QVVideoAdjustmentsViewController::QVVideoAdjustmentsViewController(QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);
    // The maximum is in the value's own units: 2 gives positions 0 to 2000, so one position is
    // 0.001.
    contrastSlider = addRow(tr("Contrast"), 2, contrastLabel);
    brightnessSlider = addRow(tr("Brightness"), 2, brightnessLabel);
    hueSlider = addRow(tr("Hue"), 360, hueLabel);
    hueSlider->setRange(0, 360 * Steps);
    saturationSlider = addRow(tr("Saturation"), 3, saturationLabel);
    gammaSlider = addRow(tr("Gamma"), 10, gammaLabel);
    sharpenSlider = addRow(tr("Sharpen"), 100, sharpenLabel);
    auto* reset = new QPushButton(tr("Restore Defaults"), this);
    grid->addWidget(reset, grid->rowCount(), 0, 1, 3);
    QObject::connect(reset, &QPushButton::clicked, this, [this] { restoreDefaults(); });
    resize(320, 230);
}

// Fills the grid's next free row, returns the slider and hands the value label back through the
// reference. The grid must already be installed, since it is fetched from layout().
QSlider* QVVideoAdjustmentsViewController::addRow(const QString& title, double maximum, QLabel*& label) {
    auto* grid = static_cast<QGridLayout*>(layout());
    const int row = grid->rowCount();
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setRange(0, int(maximum * Steps));
    label = new QLabel(this);
    label->setMinimumWidth(40);
    grid->addWidget(new QLabel(title, this), row, 0);
    grid->addWidget(slider, row, 1);
    grid->addWidget(label, row, 2);
    QObject::connect(slider, &QSlider::valueChanged, this, [this, slider] { sliderChanged(slider); });
    return slider;
}

double QVVideoAdjustmentsViewController::sliderValue(const QSlider* slider) const {
    return double(slider->value()) / Steps;
}

void QVVideoAdjustmentsViewController::moveSlider(QSlider* slider, double value) {
    // The signal comes only when the position changes, so moving to the current position writes
    // nothing to the model.
    slider->setValue(int(std::lround(value * Steps)));
}

QString QVVideoAdjustmentsViewController::formattedValue(double value, bool isHue, const QLocale& locale) {
    if (isHue)
        return locale.toString(qlonglong(std::lround(value)));
    QString text = locale.toString(value, 'f', 2);
    // At most two decimals: trailing zeros go, like a decimal formatter's.
    const QChar point = locale.decimalPoint().at(0);
    // With a point as separator, 1.50 becomes 1.5, while 2.00 loses both zeros and then the bare
    // point, leaving 2. The check keeps the zeros of a text without decimals.
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(1);
    }
    return text;
}

// Null detaches the model: the sliders and labels keep their last state, and later moves change
// only the labels.
void QVVideoAdjustmentsViewController::setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>& adjustments) {
    m_adjustments = adjustments;
    if (!adjustments)
        return;
    const struct {
        QSlider* slider;
        double value;
    } rows[] = {{contrastSlider, adjustments->contrast()},     {brightnessSlider, adjustments->brightness()},
                {hueSlider, double(adjustments->hue())},       {saturationSlider, adjustments->saturation()},
                {gammaSlider, adjustments->gamma()},           {sharpenSlider, adjustments->sharpen()}};
    for (const auto& row : rows) {
        // Unblocked, the move would write the rounded position back: 1.23456 becomes position 1235
        // and would return to the model as 1.235.
        const QSignalBlocker quiet(row.slider);
        row.slider->setValue(int(std::lround(row.value * Steps)));
    }
    updateAllLabels();
}

void QVVideoAdjustmentsViewController::restoreDefaults() {
    if (!m_adjustments)
        return;
    m_adjustments->restoreDefaults();
    // Reloads the sliders and labels, which do not follow the model by themselves.
    setVideoAdjustments(m_adjustments);
}

void QVVideoAdjustmentsViewController::updateAllLabels() {
    updateLabel(contrastLabel, contrastSlider);
    updateLabel(brightnessLabel, brightnessSlider);
    updateLabel(hueLabel, hueSlider);
    updateLabel(saturationLabel, saturationSlider);
    updateLabel(gammaLabel, gammaSlider);
    updateLabel(sharpenLabel, sharpenSlider);
}

void QVVideoAdjustmentsViewController::updateLabel(QLabel* label, const QSlider* slider) {
    label->setText(formattedValue(sliderValue(slider), slider == hueSlider, QLocale()));
}

void QVVideoAdjustmentsViewController::sliderChanged(QSlider* slider) {
    // Both arrays must keep the same order, because a slider's index picks its label.
    QLabel* labels[] = {contrastLabel, brightnessLabel, hueLabel, saturationLabel, gammaLabel, sharpenLabel};
    QSlider* sliders[] = {contrastSlider, brightnessSlider, hueSlider, saturationSlider, gammaSlider, sharpenSlider};
    for (int i = 0; i < 6; ++i)
        if (sliders[i] == slider)
            updateLabel(labels[i], slider);
    if (!m_adjustments)
        return;
    // Hue does not use this float: position 179600 reads as 179.6 and is stored as 180, while the
    // slider stays at 179600.
    const float value = float(sliderValue(slider));
    if (slider == contrastSlider)
        m_adjustments->setContrast(value);
    else if (slider == brightnessSlider)
        m_adjustments->setBrightness(value);
    else if (slider == hueSlider)
        m_adjustments->setHue(int(std::lround(sliderValue(slider))));
    else if (slider == saturationSlider)
        m_adjustments->setSaturation(value);
    else if (slider == gammaSlider)
        m_adjustments->setGamma(value);
    else if (slider == sharpenSlider)
        m_adjustments->setSharpen(value);
}
