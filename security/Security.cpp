#include "Security.h"

namespace Security {

bool isCertificateEncrypted(const QByteArray& bytes)
{
    return bytes.contains("/Adobe.PubSec") && bytes.contains("/Encrypt");
}

} // namespace Security
