-- GET /api/portfolio/images
SELECT DISTINCT SPLIT_PART(t, ':', 1) as category FROM images, unnest(tag_names) as t WHERE t LIKE '%:%';
SELECT id, url, thumbnail_url, tag_names, created_at, 0 as match_count, 0.0 as relevance FROM images WHERE 1=1 ORDER BY created_at DESC LIMIT :limit OFFSET :offset;
