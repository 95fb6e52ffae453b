/*
 * Scrambles and unscrambles short texts with a key, passing binary blocks around as upper-case
 * hex. The public methods check their hex input, take the key from the start of the key text, and
 * send each 16-byte block through TransformBlock. Bad input or a failed transform posts the same
 * MangleBadParams error. Keys and plain bytes held in local arrays are cleared once a block has
 * been worked on.
 */
#include <string.h>

#include <openssl/evp.h>

#include "client/clientauth.h"
#include "support/error.h"
#include "support/msgs.h"

// The block transform is AES-128 on one block; both sides must use it.

namespace {

// Only the first BlockSize bytes of the key text count. A shorter text posts an error and leaves
// key unfilled.
bool LoadKey(const StrPtr &keyText, unsigned char key[Mangler::BlockSize], ErrorState *e) {
    if (keyText.Length() < Mangler::BlockSize) {
        e->Post(MsgSupp::MangleBadParams);
        return false;
    }
    memcpy(key, keyText.Text(), Mangler::BlockSize);
    return true;
}

// One AES-128 block, either direction.
bool TransformBlock(const unsigned char key[Mangler::BlockSize],
                    const unsigned char in[Mangler::BlockSize],
                    unsigned char out[Mangler::BlockSize], bool forward, ErrorState *e) {
    // Padding must be off: with it, a forward call would write a second block past the end of out.
    // The final length check then accepts exactly 16 bytes.
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    bool ok =
        ctx &&
        EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, forward ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, out, &n, in, Mangler::BlockSize) == 1 &&
        EVP_CipherFinal_ex(ctx, out + n, &tail) == 1 && n + tail == Mangler::BlockSize;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) e->Post(MsgSupp::MangleBadParams);
    return ok;
}

// Both inputs are read before out is wiped, and out changes only after the transform has
// succeeded. On an error it keeps its old content.
void HexBlock(const StrPtr &block, const StrPtr &keyText, StrBuf &out, bool forward,
              ErrorState *e) {
    if (!IsHex32(block)) {
        e->Post(MsgSupp::MangleBadParams);
        return;
    }
    unsigned char key[Mangler::BlockSize], in[Mangler::BlockSize], result[Mangler::BlockSize];
    if (LoadKey(keyText, key, e)) {
        HexDecode(block.Text(), in, Mangler::BlockSize);
        if (TransformBlock(key, in, result, forward, e)) {
            out.Wipe();
            HexEncodeUpper(result, Mangler::BlockSize, out);
        }
    }
    explicit_bzero(key, sizeof key);
    explicit_bzero(in, sizeof in);
    explicit_bzero(result, sizeof result);
}

}  // namespace

// Each 16-byte piece is scrambled on its own and the last is filled up with zero bytes. A text of
// 20 bytes makes two blocks, the second with 4 text bytes and 12 zeros, and so 64 hex digits.
// Empty text gives empty output without an error.
void Mangler::ScrambleText(const StrPtr &text, const StrPtr &keyText, StrBuf &out, ErrorState *e) {
    out.Wipe();
    unsigned char key[BlockSize], piece[BlockSize], result[BlockSize];
    if (text.IsEmpty() || !LoadKey(keyText, key, e)) return;
    StrBuf scrambled;
    for (int at = 0; at < text.Length(); at += BlockSize) {
        int n = text.Length() - at < BlockSize ? text.Length() - at : BlockSize;
        memset(piece, 0, sizeof piece);
        memcpy(piece, text.Text() + at, static_cast<size_t>(n));
        if (!TransformBlock(key, piece, result, true, e)) break;
        HexEncodeUpper(result, BlockSize, scrambled);
    }
    // The result is handed over whole or not at all: a failure at a later block leaves out empty,
    // as does a serious error already in e.
    if (!e->IsSerious()) out.Set(scrambled);
    scrambled.Wipe();
    explicit_bzero(key, sizeof key);
    explicit_bzero(piece, sizeof piece);
    explicit_bzero(result, sizeof result);
}

void Mangler::ScrambleHexBlock(const StrPtr &block, const StrPtr &keyText, StrBuf &out,
                               ErrorState *e) {
    HexBlock(block, keyText, out, true, e);
}

void Mangler::UnscrambleHexBlock(const StrPtr &block, const StrPtr &keyText, StrBuf &out,
                                 ErrorState *e) {
    HexBlock(block, keyText, out, false, e);
}

// Combining the result with b again gives back a, since 0F xor FF is F0 and F0 xor FF is 0F.
void Mangler::XorHex(const StrPtr &a, const StrPtr &b, StrBuf &out, ErrorState *e) {
    if (!IsHex32(a) || !IsHex32(b)) {
        e->Post(MsgSupp::MangleBadParams);
        return;
    }
    unsigned char x[BlockSize], y[BlockSize];
    HexDecode(a.Text(), x, BlockSize);
    HexDecode(b.Text(), y, BlockSize);
    for (int i = 0; i < BlockSize; ++i) x[i] ^= y[i];
    out.Wipe();
    HexEncodeUpper(x, BlockSize, out);
    explicit_bzero(x, sizeof x);
    explicit_bzero(y, sizeof y);
}
