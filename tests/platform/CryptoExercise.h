#pragma once

#include <QByteArray>

// Runs every reader of outside DER, certificates and CMS over `bytes`, and checks whatever
// signature they yield: the fuzzer's one step, and the replay of the inputs it found.
void exerciseCrypto(const QByteArray& bytes);
