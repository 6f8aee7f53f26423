-- GET /api/portfolio/images?tag=TAG
SELECT DISTINCT SPLIT_PART(t, ':', 1) as category FROM images, unnest(tag_names) as t WHERE t LIKE '%:%';
SELECT id, url, thumbnail_url, tag_names, created_at, CASE WHEN t = :tag THEN 2 ELSE 1 END as match_priority, similarity(t, :tag) as relevance FROM images, unnest(tag_names) as t WHERE t ILIKE '%' || :tag || '%' ORDER BY match_priority DESC, relevance DESC, created_at DESC LIMIT :limit OFFSET :offset;
