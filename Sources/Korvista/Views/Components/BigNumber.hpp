#pragma once

#include <QFont>
#include <QStaticText>
#include <QWidget>
#include <string>
#include <unordered_map>

namespace korvista {

// A large figure with its unit set smaller.
class BigNumber final : public QWidget {
    Q_OBJECT
public:
    BigNumber(const std::string& text, double size, QWidget* parent = nullptr);
    void setText(const std::string& text);
    const std::string& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // The figure's fonts, its two parts laid out once per text, and its natural size.
    void prepare();

    // One text's parts as laid out.
    struct Laid {
        QStaticText value;
        QStaticText unit;
        int valueWidth = 0;
        QSize natural;
    };

    std::string text_;
    double size_;
    double scale_ = 0;  // the text size the fonts were made for
    QFont number_;
    QFont unit_;
    QStaticText value_;
    QStaticText unitText_;
    int valueWidth_ = 0;
    QSize natural_;
    // Figures come back ("2 %", "3 %", "2 %"): each is laid out once while the fonts stay.
    std::unordered_map<std::string, Laid> laid_;
};

}  // namespace korvista
