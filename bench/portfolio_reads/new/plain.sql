-- GET /api/portfolio/images
SELECT category FROM image_categories;
SELECT id, url, thumbnail_url, tag_names, created_at, 0 as match_count, 0.0 as relevance FROM images WHERE 1=1 ORDER BY created_at DESC LIMIT :limit OFFSET :offset;
