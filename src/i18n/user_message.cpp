/*
 * Turns a captured exception into the text a screen shows.
 */
#include "i18n/user_message.h"

#include "common/errors.h"

QString userMessage(std::exception_ptr error)
{
    return errorMessage(error).text();
}
