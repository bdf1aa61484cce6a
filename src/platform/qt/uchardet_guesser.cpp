#include "platform/qt/uchardet_guesser.h"

#include <uchardet/uchardet.h>

namespace korvex {

UchardetGuesser::UchardetGuesser() : m_detector(uchardet_new()) {}

UchardetGuesser::~UchardetGuesser() {
    if (m_detector) uchardet_delete(m_detector);
}

QByteArray UchardetGuesser::guess(QByteArrayView bytes) {
    if (!m_detector) return {};  // out of memory at the start: no guess
    uchardet_reset(m_detector);
    // A non-zero result is only ever an allocation failure inside the
    // detector: then it has nothing to tell.
    if (uchardet_handle_data(m_detector, bytes.data(), size_t(bytes.size())) != 0) return {};
    uchardet_data_end(m_detector);
    return QByteArray(uchardet_get_charset(m_detector));
}

}  // namespace korvex
