// Rectangle helpers for smart rendering.
#pragma once

#include "AE_Effect.h"

inline bool IsEmptyRect(const PF_LRect* r) {
  return (r->left >= r->right) || (r->top >= r->bottom);
}

// Merges src into dst: an empty dst takes src whole, an empty src leaves dst alone,
// otherwise dst becomes the bounding rectangle of both.
inline void UnionLRect(const PF_LRect* src, PF_LRect* dst) {
  if (IsEmptyRect(dst)) {
    *dst = *src;
  } else if (!IsEmptyRect(src)) {
    if (src->left < dst->left) dst->left = src->left;
    if (src->top < dst->top) dst->top = src->top;
    if (src->right > dst->right) dst->right = src->right;
    if (src->bottom > dst->bottom) dst->bottom = src->bottom;
  }
}
