-- GET /api/portfolio/images?filter[CATEGORY]=VALUE, bound as one text, CATEGORY and VALUE joined by a colon
SELECT category FROM image_categories;
SELECT id, url, thumbnail_url, tag_names, created_at, 0 as match_count, 0.0 as relevance FROM images WHERE 1=1 AND :filter = ANY(tag_names) ORDER BY created_at DESC LIMIT :limit OFFSET :offset;
