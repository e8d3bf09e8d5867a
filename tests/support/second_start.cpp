// What a second start of Tarvo does before its notice: asks the running
// instance to bring its window forward. Exits 0 when the request was
// delivered. The notice itself is left out, as it would wait for a click.
#include "platform/show_requests.h"
#include "platform/single_instance.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    allowOtherProcessToTakeForeground();
    return sendShowRequest() ? 0 : 1;
}
