#include "Unit1.h"

#include "ResultMemo.h"

#include <QCloseEvent>

TForm1* Form1 = nullptr;

namespace {

// What the layout format cannot hold: a top-level window's place, its title
// bar buttons, and the components that are no widgets.
void FinishLoading(TForm1& form)
{
    form.move(351, 135);
    form.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                        | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                        | Qt::WindowCloseButtonHint);
    form.Timer1->setInterval(1);
    QObject::connect(form.Timer1, &QTimer::timeout, &form, &TForm1::Timer1Timer);
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), Timer1(new QTimer(this)), SaveDialog1(new QFileDialog(this))
{
    // The layout's picture and icon live in the library's resources, which a
    // static library must register itself.
    Q_INIT_RESOURCE(vexmora);
    setupUi(this);
    FinishLoading(*this);
}

void TForm1::CheckSockError(std::int32_t, std::string_view) {}

void TForm1::Button2Click() {}

void TForm1::Timer1Timer() {}

void TForm1::Button1Click() {}

void TForm1::FormCloseQuery(QObject*, bool&) {}

void TForm1::Button3Click()
{
    close();
}

ResultList& TForm1::Results()
{
    return *Memo2;
}

void TForm1::closeEvent(QCloseEvent* event)
{
    bool CanClose = true;
    FormCloseQuery(this, CanClose);
    event->setAccepted(CanClose);
}
